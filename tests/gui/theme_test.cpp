// The desktop colour-scheme preference, read from a fake portal on a private session bus and
// applied to real windows and webview pages.
#include "gui_util.h"
#include "shell/gobject_ptr.h"
#include "shell/theme.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using shell::Theme;

template <typename T> using ObjectPtr = shell::GObjectPtr<T>;

std::string read_line(GInputStream* stream) {
    auto lines = ObjectPtr<GDataInputStream>::adopt(g_data_input_stream_new(stream));
    g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(lines.get()), FALSE);
    g_autofree char* line = g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr);
    return line ? line : "";
}

void stop(GSubprocess* process) {
    g_subprocess_force_exit(process);
    g_subprocess_wait(process, nullptr, nullptr);
}

class TempDir {
public:
    TempDir() : path_(shell::GCharPtr(g_dir_make_tmp("theme-test-XXXXXX", nullptr)).get()) {}
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A dbus-daemon of the test's own, with no services to start on demand, so a desktop portal
// installed on the machine can never answer in place of the fixture.
class SessionBus {
public:
    explicit SessionBus(const TempDir& dir) {
        const std::string config = dir.file("bus.conf");
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path="
                              << dir.file("bus") << "</listen><auth>EXTERNAL</auth>"
                              << "<policy context='default'><allow send_destination='*'/>"
                              << "<allow receive_sender='*'/><allow own='*'/></policy>"
                              << "</busconfig>\n";
        const std::string config_option = "--config-file=" + config;
        daemon_ = ObjectPtr<GSubprocess>::adopt(
            g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr, "dbus-daemon", "--nofork",
                             config_option.c_str(), "--print-address=1", nullptr));
        if (daemon_)
            address_ = read_line(g_subprocess_get_stdout_pipe(daemon_.get()));
    }
    ~SessionBus() {
        if (daemon_)
            stop(daemon_.get());
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Empty when the daemon did not start.
    const std::string& address() const { return address_; }

private:
    ObjectPtr<GSubprocess> daemon_;
    std::string address_;
};

// tests/fixtures/fake_portal on the bus named by DBUS_SESSION_BUS_ADDRESS.
class FakePortal {
public:
    explicit FakePortal(std::vector<std::string> arguments) {
        const std::string program = std::string(TAVIMOR_BINARY_DIR) + "/tests/fixtures/fake_portal";
        std::vector<const char*> argv{program.c_str()};
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        process_ = ObjectPtr<GSubprocess>::adopt(g_subprocess_newv(
            argv.data(),
            GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
            nullptr));
        ready_ = process_ && read_line(g_subprocess_get_stdout_pipe(process_.get())) == "ready";
    }
    ~FakePortal() {
        if (process_)
            stop(process_.get());
    }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    // Whether it owns the portal's name on the bus.
    bool ready() const { return ready_; }

    // Changes a setting and emits SettingChanged for it.
    void set(const std::string& name_space, const std::string& key, unsigned value) {
        const std::string line = name_space + " " + key + " " + std::to_string(value) + "\n";
        GOutputStream* input = g_subprocess_get_stdin_pipe(process_.get());
        g_output_stream_write_all(input, line.data(), line.size(), nullptr, nullptr, nullptr);
        g_output_stream_flush(input, nullptr, nullptr);
    }

private:
    ObjectPtr<GSubprocess> process_;
    bool ready_ = false;
};

// A shown window with a webview showing a small page.
class ThemedWindow {
public:
    ThemedWindow() {
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(GTK_WIDGET(window_));
    }
    ~ThemedWindow() { gtk_widget_destroy(GTK_WIDGET(window_)); }
    ThemedWindow(const ThemedWindow&) = delete;
    ThemedWindow& operator=(const ThemedWindow&) = delete;

    bool load_page() {
        webkit_web_view_load_html(view_, "<p>colour scheme</p>", "http://localhost/");
        return gui_test::spin_until(
            [&] { return webkit_web_view_get_uri(view_) && !webkit_web_view_is_loading(view_); });
    }

    // What the page sees, as JSON: "true" when it matches prefers-color-scheme: dark.
    std::string page_prefers_dark() {
        return gui_test::eval_json(view_, "matchMedia('(prefers-color-scheme: dark)').matches")
            .value_or("no answer");
    }

    void apply(Theme theme) { shell::apply_theme(window_, theme); }
    GtkWindow* window() const { return window_; }

private:
    GtkWindow* window_;
    WebKitWebView* view_;
};

bool gtk_prefers_dark(GtkWindow* window) {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_for_screen(gtk_window_get_screen(window)),
                 "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

// The theme for a window created while the main loop stands still, as it does while the
// start-up step waits for the server: the answer must come in without the loop's help.
Theme read_with_loop_blocked(shell::ColorSchemeWatcher& watcher, Theme wanted) {
    Theme theme = watcher.read_for_new_window();
    for (int attempt = 0; attempt < 2000 && theme != wanted; ++attempt) {
        g_usleep(10 * 1000);
        theme = watcher.read_for_new_window();
    }
    return theme;
}

// Lets answers that are on their way arrive; the outcome expected is the same either way.
void settle() {
    gui_test::spin_until([] { return false; }, std::chrono::milliseconds(300));
}

void use_session_bus(const std::string& address) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
}

// A bus of the test's own, announced to the process before the fake portal
// starts, so that the portal, which inherits the environment, joins it.
struct PortalOnOwnBus {
    explicit PortalOnOwnBus(std::vector<std::string> portal_arguments)
        : bus(dir), portal((use_session_bus(bus.address()), std::move(portal_arguments))) {}
    bool ready() const { return !bus.address().empty() && portal.ready(); }

    TempDir dir;
    SessionBus bus;
    FakePortal portal;
};

// Records the themes delivered to on_change and checks they come on the main thread.
struct Changes {
    GThread* main_thread = g_thread_self();
    std::vector<Theme> themes;

    std::function<void(Theme)> recorder() {
        return [this](Theme theme) {
            EXPECT_EQ(g_thread_self(), main_thread);
            themes.push_back(theme);
        };
    }
};

struct PortalKind {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const PortalKind& kind, std::ostream* out) {
    *out << kind.name;
}

class ThemeFromPortal : public testing::TestWithParam<PortalKind> {};

TEST_P(ThemeFromPortal, ValueOneGivesDarkAtWindowCreation) {
    std::vector<std::string> arguments = GetParam().options;
    arguments.push_back("1");
    PortalOnOwnBus setup(arguments);
    ASSERT_TRUE(setup.ready());

    Changes changes;
    shell::ColorSchemeWatcher watcher(changes.recorder());
    EXPECT_EQ(read_with_loop_blocked(watcher, Theme::Dark), Theme::Dark);
}

INSTANTIATE_TEST_SUITE_P(
    Portals, ThemeFromPortal,
    testing::Values(PortalKind{"ReadOne", {}}, PortalKind{"ReadDoublyWrapped", {"--read-only"}},
                    PortalKind{"ReadSinglyWrapped", {"--read-only", "--single-wrap"}}),
    [](const testing::TestParamInfo<PortalKind>& info) { return info.param.name; });

TEST(ThemeChange, DarkWindowAndPageTurnLightWhenThePortalChanges) {
    PortalOnOwnBus setup({"1"});
    ASSERT_TRUE(setup.ready());
    FakePortal& portal = setup.portal;

    Changes changes;
    std::unique_ptr<ThemedWindow> window;
    // As the window code does: every open window takes the new theme.
    shell::ColorSchemeWatcher watcher([&, record = changes.recorder()](Theme theme) {
        record(theme);
        if (window)
            window->apply(theme);
    });
    const Theme theme = read_with_loop_blocked(watcher, Theme::Dark);
    window = std::make_unique<ThemedWindow>();
    window->apply(theme);
    ASSERT_TRUE(window->load_page());
    EXPECT_TRUE(gtk_prefers_dark(window->window()));
    EXPECT_EQ(window->page_prefers_dark(), "true");

    // Other settings, a colour scheme outside the appearance namespace, and the same value
    // again change nothing; the watcher handles its signals in the order they were sent, so
    // when the last one has had its effect, so have all before it.
    portal.set("org.freedesktop.appearance", "contrast", 0);
    portal.set("org.example.other", "color-scheme", 0);
    portal.set("org.freedesktop.appearance", "color-scheme", 1);
    portal.set("org.freedesktop.appearance", "color-scheme", 0);
    ASSERT_TRUE(gui_test::spin_until([&] { return changes.themes.size() >= 2; }));
    EXPECT_FALSE(gtk_prefers_dark(window->window()));
    EXPECT_TRUE(gui_test::spin_until([&] { return window->page_prefers_dark() == "false"; }));

    // One more change, which shows that nothing but the last of the four above was taken.
    portal.set("org.freedesktop.appearance", "color-scheme", 1);
    ASSERT_TRUE(gui_test::spin_until([&] { return changes.themes.size() >= 3; }));
    EXPECT_EQ(changes.themes, (std::vector<Theme>{Theme::Dark, Theme::Light, Theme::Dark}));
}

TEST(ThemeChange, AnyValueButOneIsLight) {
    PortalOnOwnBus setup({"1"});
    ASSERT_TRUE(setup.ready());
    FakePortal& portal = setup.portal;

    Changes changes;
    shell::ColorSchemeWatcher watcher(changes.recorder());
    ASSERT_EQ(read_with_loop_blocked(watcher, Theme::Dark), Theme::Dark);
    // 2 is the desktop's "prefer light"; 7 is no value the portal defines.
    for (unsigned value : {2u, 1u, 7u}) {
        portal.set("org.freedesktop.appearance", "color-scheme", value);
        const Theme expected = value == 1 ? Theme::Dark : Theme::Light;
        EXPECT_TRUE(gui_test::spin_until([&] { return changes.themes.back() == expected; }))
            << "value " << value;
    }
    EXPECT_EQ(changes.themes,
              (std::vector<Theme>{Theme::Dark, Theme::Light, Theme::Dark, Theme::Light}));
    EXPECT_EQ(watcher.read_for_new_window(), Theme::Light);
}

enum class Desktop { NoBus, BusWithoutPortal, PortalThatNeverAnswers };

const char* name(Desktop desktop) {
    switch (desktop) {
    case Desktop::NoBus:
        return "NoBus";
    case Desktop::BusWithoutPortal:
        return "BusWithoutPortal";
    case Desktop::PortalThatNeverAnswers:
        return "PortalThatNeverAnswers";
    }
    return "";
}

void PrintTo(Desktop desktop, std::ostream* out) {
    *out << name(desktop);
}

class ThemeWithoutAnswer : public testing::TestWithParam<Desktop> {};

// None of these may hold up a window or print anything; the test has to finish, no more.
TEST_P(ThemeWithoutAnswer, IsLightAndQuiet) {
    TempDir dir;
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<FakePortal> portal;
    if (GetParam() == Desktop::NoBus) {
        use_session_bus("unix:path=" + dir.file("no-bus-here"));
    } else {
        bus = std::make_unique<SessionBus>(dir);
        ASSERT_FALSE(bus->address().empty());
        use_session_bus(bus->address());
    }
    if (GetParam() == Desktop::PortalThatNeverAnswers) {
        portal = std::make_unique<FakePortal>(std::vector<std::string>{"--silent", "1"});
        ASSERT_TRUE(portal->ready());
    }

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Changes changes;
    {
        shell::ColorSchemeWatcher watcher(changes.recorder());
        ThemedWindow window;
        window.apply(watcher.read_for_new_window());
        settle();
        EXPECT_EQ(watcher.read_for_new_window(), Theme::Light);
        EXPECT_FALSE(gtk_prefers_dark(window.window()));
    }
    // A read still pending when the watcher went must end without reaching it.
    settle();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(changes.themes.empty());
}

INSTANTIATE_TEST_SUITE_P(Desktops, ThemeWithoutAnswer,
                         testing::Values(Desktop::NoBus, Desktop::BusWithoutPortal,
                                         Desktop::PortalThatNeverAnswers),
                         [](const testing::TestParamInfo<Desktop>& info) {
                             return std::string(name(info.param));
                         });

} // namespace
