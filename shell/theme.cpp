#include "shell/theme.h"

#include "shell/gobject_ptr.h"

#include <gio/gio.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace shell {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";

// Nobody waits for the worker, so this bound only frees it from a portal that never answers;
// it leaves a portal that the bus is just starting time to come up.
constexpr int kReadTimeoutMs = 3000;

} // namespace

struct ColorSchemeState {
    explicit ColorSchemeState(std::function<void(Theme)> callback)
        : on_change(std::move(callback)),
          cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

    bool gone() const { return g_cancellable_is_cancelled(cancellable.get()); }

    // Main thread only.
    std::function<void(Theme)> on_change;
    Theme delivered = Theme::Light;
    bool read_in_flight = false;

    // Cancelled by the watcher's destructor; every callback checks it before touching anything.
    const GObjectPtr<GCancellable> cancellable;

    // Shared with the workers, under `mutex`.
    std::mutex mutex;
    bool known = false;
    Theme latest = Theme::Light;
    // Counts SettingChanged signals: a read begun before one may answer with the older value.
    unsigned changes = 0;
    GObjectPtr<GDBusConnection> connection;
    guint subscription = 0;
};

namespace {

using StateRef = std::shared_ptr<ColorSchemeState>;

struct ReadTask {
    StateRef state;
    unsigned changes_at_start;
};

Theme theme_from_value(GVariant* value) {
    // Read answers with the value wrapped in one or two variants, depending on the portal's age.
    GVariantPtr inner(g_variant_ref(value));
    while (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT))
        inner.reset(g_variant_get_variant(inner.get()));
    const bool dark = g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32) &&
                      g_variant_get_uint32(inner.get()) == 1;
    return dark ? Theme::Dark : Theme::Light;
}

GVariantPtr call_settings(GDBusConnection* bus, const char* method, GCancellable* cancellable,
                          GErrorPtr& error) {
    GError* raw_error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, kSettingsInterface, method,
        g_variant_new("(ss)", kAppearanceNamespace, kColorSchemeKey), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kReadTimeoutMs, cancellable, &raw_error));
    error.reset(raw_error);
    return reply;
}

Theme read_color_scheme(GDBusConnection* bus, GCancellable* cancellable) {
    // ReadOne is the current method; portals that predate it have only Read.
    GErrorPtr error;
    GVariantPtr reply = call_settings(bus, "ReadOne", cancellable, error);
    if (!reply && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
        reply = call_settings(bus, "Read", cancellable, error);
    if (!reply)
        return Theme::Light;
    GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
    return theme_from_value(value.get());
}

// Main thread only.
void deliver(ColorSchemeState& state, Theme theme) {
    if (theme == state.delivered)
        return;
    state.delivered = theme;
    state.on_change(theme);
}

void deliver_latest(ColorSchemeState& state) {
    Theme theme;
    {
        std::lock_guard lock(state.mutex);
        if (!state.known)
            return;
        theme = state.latest;
    }
    deliver(state, theme);
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) {
    ColorSchemeState& state = **static_cast<StateRef*>(data);
    if (state.gone() || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    const char* name_space = nullptr;
    const char* key = nullptr;
    GVariant* raw_value = nullptr;
    g_variant_get(parameters, "(&s&s@v)", &name_space, &key, &raw_value);
    GVariantPtr value(raw_value);
    if (std::strcmp(name_space, kAppearanceNamespace) != 0 ||
        std::strcmp(key, kColorSchemeKey) != 0)
        return;
    {
        std::lock_guard lock(state.mutex);
        state.known = true;
        state.latest = theme_from_value(value.get());
        ++state.changes;
    }
    deliver_latest(state);
}

// Runs on a worker thread that has no main context of its own, so GDBus delivers the signal on
// the global default context, which is the main thread's. Subscribing before the first read
// means no change can slip in between the two.
void subscribe_once(const StateRef& state, GDBusConnection* bus) {
    std::lock_guard lock(state->mutex);
    if (state->subscription != 0 || state->gone())
        return;
    state->subscription = g_dbus_connection_signal_subscribe(
        bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearanceNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, new StateRef(state),
        [](gpointer data) { delete static_cast<StateRef*>(data); });
    state->connection = GObjectPtr<GDBusConnection>::retain(bus);
}

// The address of the desktop's session bus, if it has one. Unlike g_bus_get,
// this never launches a bus of its own (dbus-launch) when none is announced: a
// fresh bus has no portal to answer, its daemons outlive the program, and the
// toolkit's own bus calls stall while it starts.
std::optional<std::string> session_bus_address() {
    if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return std::string(address);
    if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        if (g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) {
            GCharPtr escaped(g_dbus_address_escape_value(socket.c_str()));
            return "unix:path=" + std::string(escaped.get());
        }
    }
    return std::nullopt;
}

// A connection of the watcher's own, so that a slow bus never holds up the
// toolkit's shared one.
GObjectPtr<GDBusConnection> connect_session_bus(GCancellable* cancellable) {
    const auto address = session_bus_address();
    if (!address)
        return {};
    GError* raw_error = nullptr;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, &raw_error));
    GErrorPtr error(raw_error);
    return bus;
}

// The connection that carries the subscription, once a read has made one; a
// window's read reuses it instead of connecting and authenticating again.
GObjectPtr<GDBusConnection> subscribed_connection(ColorSchemeState& state) {
    std::lock_guard lock(state.mutex);
    return state.connection;
}

void read_in_worker(GTask* task, gpointer, gpointer task_data, GCancellable* cancellable) {
    const ReadTask& read = *static_cast<ReadTask*>(task_data);
    auto bus = subscribed_connection(*read.state);
    if (!bus || g_dbus_connection_is_closed(bus.get()))
        bus = connect_session_bus(cancellable);
    Theme theme = Theme::Light;
    if (bus) {
        subscribe_once(read.state, bus.get());
        theme = read_color_scheme(bus.get(), cancellable);
    }
    {
        std::lock_guard lock(read.state->mutex);
        if (!g_cancellable_is_cancelled(cancellable) &&
            read.state->changes == read.changes_at_start) {
            read.state->known = true;
            read.state->latest = theme;
        }
    }
    g_task_return_boolean(task, TRUE);
}

void on_read_done(GObject*, GAsyncResult* result, gpointer) {
    GTask* task = G_TASK(result);
    const ReadTask& read = *static_cast<ReadTask*>(g_task_get_task_data(task));
    GError* raw_error = nullptr;
    g_task_propagate_boolean(task, &raw_error);
    GErrorPtr error(raw_error);
    if (error) // cancelled: the watcher is gone
        return;
    read.state->read_in_flight = false;
    deliver_latest(*read.state);
}

void start_read(const StateRef& state) {
    if (state->read_in_flight)
        return;
    state->read_in_flight = true;
    unsigned changes;
    {
        std::lock_guard lock(state->mutex);
        changes = state->changes;
    }
    auto task = GObjectPtr<GTask>::adopt(
        g_task_new(nullptr, state->cancellable.get(), on_read_done, nullptr));
    g_task_set_task_data(task.get(), new ReadTask{state, changes},
                         [](gpointer data) { delete static_cast<ReadTask*>(data); });
    g_task_run_in_thread(task.get(), read_in_worker);
}

} // namespace

ColorSchemeWatcher::ColorSchemeWatcher(std::function<void(Theme)> on_change)
    : state_(std::make_shared<ColorSchemeState>(std::move(on_change))) {
    start_read(state_);
}

ColorSchemeWatcher::~ColorSchemeWatcher() {
    g_cancellable_cancel(state_->cancellable.get());
    GObjectPtr<GDBusConnection> connection;
    guint subscription = 0;
    {
        std::lock_guard lock(state_->mutex);
        subscription = std::exchange(state_->subscription, 0);
        connection = std::move(state_->connection);
    }
    if (subscription != 0)
        g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
}

Theme ColorSchemeWatcher::read_for_new_window() {
    deliver_latest(*state_);
    start_read(state_);
    return state_->delivered;
}

void apply_theme(GtkWindow* window, Theme theme) {
    GtkSettings* settings = gtk_settings_get_for_screen(gtk_window_get_screen(window));
    g_object_set(settings, "gtk-application-prefer-dark-theme", theme == Theme::Dark ? TRUE : FALSE,
                 nullptr);
}

} // namespace shell
