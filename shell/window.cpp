#include "shell/window.h"

#include "shell/app.h"
#include "shell/app_core.h"
#include "shell/bridge.h"
#include "shell/downloads.h"
#include "shell/page_dialogs.h"
#include "shell/web_context.h"

namespace shell {
namespace detail {

void dispatch(WindowCore& window, const WindowEvent& event) {
    // A copy, so that a listener may register others while it runs.
    auto listeners = window.listeners;
    for (auto& [id, listener] : listeners)
        listener(event);
}

void follow_theme(AppCore& app, Theme theme) {
    // A copy: a listener may close a window.
    auto windows = app.windows;
    for (auto& [label, window] : windows) {
        apply_theme(window->window, theme);
        if (std::exchange(window->theme, theme) != theme)
            dispatch(*window, window_event::ThemeChanged{theme});
    }
}

namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    dispatch(*static_cast<WindowCore*>(data), window_event::CloseRequested{});
    return FALSE; // never prevented: GTK goes on to destroy the window
}

void on_destroy(GtkWidget* widget, gpointer data) {
    auto* window = static_cast<WindowCore*>(data);
    dispatch(*window, window_event::Destroyed{});
    g_signal_handlers_disconnect_by_data(widget, data);
    if (window->webview)
        g_signal_handlers_disconnect_by_data(window->webview, data);
    cancel_downloads(window->webview);
    // Ended now: a page spinning in a script would keep its web process busy
    // long after the program's exit, until the engine's watchdog kills it.
    if (window->webview)
        webkit_web_view_terminate_web_process(window->webview);
    auto app = window->app.lock();
    if (!app)
        return;
    app->windows.erase(window->label); // `window` is gone from here on
    if (app->windows.empty())
        g_main_loop_quit(app->loop);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto& window = *static_cast<WindowCore*>(data);
    GdkRectangle& last = window.geometry;
    if (event->width != last.width || event->height != last.height)
        dispatch(window, window_event::Resized{event->width, event->height});
    if (event->x != last.x || event->y != last.y)
        dispatch(window, window_event::Moved{event->x, event->y});
    last = {event->x, event->y, event->width, event->height};
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    dispatch(*static_cast<WindowCore*>(data), window_event::Focused{true});
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    dispatch(*static_cast<WindowCore*>(data), window_event::Focused{false});
    return FALSE;
}

void on_scale_factor(GObject* widget, GParamSpec*, gpointer data) {
    dispatch(*static_cast<WindowCore*>(data),
             window_event::ScaleFactorChanged{gtk_widget_get_scale_factor(GTK_WIDGET(widget))});
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, int, int, guint, gpointer data) {
    dispatch(*static_cast<WindowCore*>(data), window_event::DragDrop{});
    return FALSE; // the webview handles the drop itself
}

void connect_events(WindowCore& core) {
    GtkWidget* widget = GTK_WIDGET(core.window);
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), &core);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), &core);
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), &core);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), &core);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), &core);
    g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(on_scale_factor), &core);
    g_signal_connect(core.webview, "drag-drop", G_CALLBACK(on_drag_drop), &core);
}

// Leaves the blank page of a prewarmed webview for `url` the way a page's own
// location.replace does, so that the blank page is no entry of the history.
// Should the blank page be unable to run it, the URL is loaded as usual.
void replace_blank_page(WebKitWebView* view, const Url& url) {
    struct Pending {
        GObjectPtr<WebKitWebView> view;
        std::string url;
    };
    // The address goes in as an argument, so nothing in it is read as script.
    // WebKit takes its own reference to the arguments and leaves ours to us.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "url", g_variant_new_string(url.str().c_str()));
    const GVariantPtr arguments(g_variant_ref_sink(g_variant_builder_end(&builder)));
    webkit_web_view_call_async_javascript_function(
        view, "location.replace(url)", -1, arguments.get(), nullptr, nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* raw_error = nullptr;
            auto value = JsValue::adopt(webkit_web_view_call_async_javascript_function_finish(
                pending->view.get(), result, &raw_error));
            GErrorPtr error(raw_error);
            if (error)
                webkit_web_view_load_uri(pending->view.get(), pending->url.c_str());
        },
        new Pending{GObjectPtr<WebKitWebView>::retain(view), url.str()});
}

} // namespace
} // namespace detail

const std::string& Window::label() const {
    return core_->label;
}

std::uint32_t Window::on_window_event(WindowListener listener) const {
    auto app = core_->app.lock();
    const std::uint32_t id = app ? app->next_listener_id++ : 0;
    struct Pending {
        std::weak_ptr<detail::WindowCore> window;
        std::uint32_t id;
        WindowListener listener;
    };
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) {
            auto& pending = *static_cast<Pending*>(data);
            if (auto window = pending.window.lock())
                window->listeners.emplace_back(pending.id, std::move(pending.listener));
            return G_SOURCE_REMOVE;
        },
        new Pending{core_, id, std::move(listener)},
        [](gpointer data) { delete static_cast<Pending*>(data); });
    return id;
}

WebviewWindowBuilder::WebviewWindowBuilder(const App& app, std::string label, Url url)
    : app_(app), label_(std::move(label)), url_(std::move(url)) {}

WebviewWindowBuilder& WebviewWindowBuilder::title(std::string title) {
    title_ = std::move(title);
    return *this;
}

WebviewWindowBuilder& WebviewWindowBuilder::inner_size(double width, double height) {
    width_ = width;
    height_ = height;
    return *this;
}

WebviewWindowBuilder& WebviewWindowBuilder::min_inner_size(double width, double height) {
    min_size_ = {width, height};
    return *this;
}

Result<Window> WebviewWindowBuilder::build() {
    detail::AppCore& app = *app_.core();
    if (app.windows.contains(label_))
        return Error{"a window with the label `" + label_ + "` already exists"};

    auto core = std::make_shared<detail::WindowCore>();
    core->label = label_;
    core->app = app_.core();

    const bool prewarmed = bool(app.spare_webview);
    GObjectPtr<WebKitWebView> webview =
        prewarmed ? std::exchange(app.spare_webview, {}) : detail::new_webview(app);
    core->webview = webview.get();
    handle_page_dialogs(core->webview);
    if (app.context.authority)
        install_command_bridge(core->webview,
                               webkit_web_view_get_user_content_manager(core->webview), label_,
                               label_, *app.context.authority);

    // GTK sizes are logical pixels already: the scale factor applies beneath them.
    core->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(core->window, title_.c_str());
    if (app.color_scheme) {
        core->theme = app.color_scheme->read_for_new_window();
        apply_theme(core->window, core->theme);
    }
    gtk_window_set_default_size(core->window, int(width_), int(height_));
    if (min_size_) {
        GdkGeometry hints{};
        hints.min_width = int(min_size_->first);
        hints.min_height = int(min_size_->second);
        gtk_window_set_geometry_hints(core->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(core->webview), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(core->window), box);

    detail::connect_events(*core);
    app.windows.emplace(label_, core);
    // Pages may not navigate to every scheme (data: is refused to them), so
    // only web addresses take that road.
    if (prewarmed && (url_.scheme() == "http" || url_.scheme() == "https"))
        detail::replace_blank_page(core->webview, url_);
    else
        webkit_web_view_load_uri(core->webview, url_.str().c_str());
    gtk_widget_show_all(GTK_WIDGET(core->window));
    return Window(core);
}

} // namespace shell
