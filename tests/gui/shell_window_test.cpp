// The shell's windows and their listeners, on real GTK windows and webviews.
#include "gui_util.h"
#include "shell/app.h"
#include "shell/app_core.h"
#include "shell/web_context.h"
#include "shell/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns each window event into a short label, so tests can compare event sequences as strings.
// Resized events carry their size, as in "resized 700x500". Any event type not named here becomes
// "other".
std::string name_of(const shell::WindowEvent& event) {
    using namespace shell::window_event;
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Resized>)
                return "resized " + std::to_string(e.width) + "x" + std::to_string(e.height);
            else if constexpr (std::is_same_v<E, CloseRequested>)
                return "close requested";
            else if constexpr (std::is_same_v<E, Destroyed>)
                return "destroyed";
            else
                return "other";
        },
        event);
}

// Each test gets a fresh App over a new AppCore with its own main loop. The loop is released when
// the fixture is destroyed.
class ShellWindow : public testing::Test {
protected:
    ShellWindow() : app_(std::make_shared<shell::detail::AppCore>()) {
        app_.core()->loop = g_main_loop_new(nullptr, FALSE);
    }
    ~ShellWindow() override { g_main_loop_unref(app_.core()->loop); }

    // Builds a 640x480 window with a 300x200 minimum. A failed build is recorded as a test failure
    // before value() is taken.
    shell::Window open(const std::string& label) {
        auto window =
            shell::WebviewWindowBuilder(app_, label, shell::Url::parse("about:blank").value())
                .title("Tavimor")
                .inner_size(640, 480)
                .min_inner_size(300, 200)
                .build();
        EXPECT_TRUE(window) << window.error().description;
        return window.value();
    }

    shell::App app_;
};

TEST_F(ShellWindow, ListenersSeeTheCloseRequestThenTheDestructionBeforeTheWindowIsGone) {
    shell::Window window = open("main");
    std::vector<std::string> events;
    bool still_listed_when_destroyed = false;
    // The listener records every event. On Destroyed it also notes whether the window is still in
    // the app's window table.
    window.on_window_event([&](const shell::WindowEvent& event) {
        events.push_back(name_of(event));
        if (std::holds_alternative<shell::window_event::Destroyed>(event))
            still_listed_when_destroyed = app_.core()->windows.contains("main");
    });
    // The registration is applied on the event loop, not at once.
    auto& listeners = app_.core()->windows.at("main")->listeners;
    // Registration is deferred to the event loop, so the list is still empty right after the call.
    EXPECT_TRUE(listeners.empty());
    ASSERT_TRUE(gui_test::spin_until([&] { return listeners.size() == 1; }));

    GtkWindow* gtk = app_.core()->windows.at("main")->window;
    // What a window manager's close button does.
    gtk_window_close(gtk);
    // Waiting until the window has left the table means its close and destruction events have been
    // delivered.
    ASSERT_TRUE(gui_test::spin_until([&] { return app_.core()->windows.empty(); }));

    // Resizes and other events may arrive in any number while the window is shown. Only the close
    // request and the destruction are compared, in that order.
    std::erase_if(events,
                  [](const std::string& e) { return e.starts_with("resized") || e == "other"; });
    EXPECT_EQ(events, (std::vector<std::string>{"close requested", "destroyed"}));
    // Destroyed reaches listeners while the window is still listed, so before it is removed from
    // the table.
    EXPECT_TRUE(still_listed_when_destroyed);
}

TEST_F(ShellWindow, InnerAndMinimumSizeAreLogicalPixels) {
    open("main");
    GtkWindow* gtk = app_.core()->windows.at("main")->window;
    ASSERT_TRUE(gui_test::spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk)); }));
    int width = 0, height = 0;
    // The window gets exactly the 640x480 asked of the builder.
    gtk_window_get_size(gtk, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_STREQ(gtk_window_get_title(gtk), "Tavimor");

    // The window may not be made smaller than its minimum.
    gtk_window_resize(gtk, 100, 100);
    // The wait ends when the width changes from 640 or after three seconds, whichever comes first.
    gui_test::spin_until(
        [&] {
            gtk_window_get_size(gtk, &width, &height);
            return width != 640;
        },
        std::chrono::seconds(3));
    // 100x100 was requested, but the 300x200 minimum keeps both sides at or above it.
    EXPECT_GE(width, 300);
    EXPECT_GE(height, 200);
}

TEST_F(ShellWindow, ResizesReachTheListeners) {
    shell::Window window = open("main");
    std::vector<std::string> events;
    window.on_window_event(
        [&](const shell::WindowEvent& event) { events.push_back(name_of(event)); });
    GtkWindow* gtk = app_.core()->windows.at("main")->window;
    ASSERT_TRUE(gui_test::spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk)); }));
    gtk_window_resize(gtk, 700, 500);
    // The listener sees the size the window actually got, so "resized 700x500" appears once GTK
    // applies the resize.
    EXPECT_TRUE(gui_test::spin_until([&] {
        return std::find(events.begin(), events.end(), "resized 700x500") != events.end();
    }));
}

// While the first "main" window exists, a second build with the same label fails with exactly this
// message.
TEST_F(ShellWindow, LabelsAreUnique) {
    open("main");
    auto second =
        shell::WebviewWindowBuilder(app_, "main", shell::Url::parse("about:blank").value()).build();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().description, "a window with the label `main` already exists");
}

// manage accepts one value per type. A second int is refused, while std::string is a separate type
// and is accepted.
TEST(ShellState, OneRegistrationPerType) {
    shell::Builder builder;
    EXPECT_TRUE(builder.manage<int>(1));
    EXPECT_FALSE(builder.manage<int>(2));
    EXPECT_TRUE(builder.manage<std::string>("text"));
}

// The run call in a process of its own, since it ends the process.
class ShellRunDeathTest : public testing::Test {
protected:
    // The threadsafe style re-executes the test binary for each death test instead of forking a
    // process that already holds GTK and loop state.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A setup step that returns an error makes run print it with this prefix and exit with code 101.
TEST_F(ShellRunDeathTest, FailedStartUpStepEndsTheProgramWithItsError) {
    EXPECT_EXIT(
        {
            shell::Builder builder;
            builder.setup(
                [](shell::App&) { return std::optional<shell::Error>(shell::Error{"no luck"}); });
            (void)std::move(builder).run(shell::ApplicationContext{});
        },
        testing::ExitedWithCode(101),
        "Failed to setup app: error encountered during setup hook: no luck\n");
}

// Closing the only window, once run is looping, ends the process with status 0.
TEST_F(ShellRunDeathTest, LastWindowGoneEndsTheProgramWithStatusZero) {
    EXPECT_EXIT(
        {
            shell::Builder builder;
            builder.setup([](shell::App& app) {
                auto window = shell::WebviewWindowBuilder(app, "main",
                                                          shell::Url::parse("about:blank").value())
                                  .build();
                // The idle callback runs only once the loop dispatches, after setup has returned.
                // It closes the window the way a window manager's close button does.
                g_idle_add(
                    [](gpointer data) {
                        auto* app = static_cast<shell::detail::AppCore*>(data);
                        gtk_window_close(app->windows.at("main")->window);
                        return G_SOURCE_REMOVE;
                    },
                    app.core().get());
                // A failed window build becomes the setup step's error.
                return window ? std::optional<shell::Error>() : window.error();
            });
            (void)std::move(builder).run(shell::ApplicationContext{});
        },
        testing::ExitedWithCode(0), "");
}

// Assets that only count prepare calls. The counter is static so the setup step, which has no
// handle to this object, can read it.
struct CountingAssets : shell::Assets {
    static inline int prepared = 0;
    void prepare() override { ++prepared; }
    std::optional<std::vector<std::uint8_t>> get(std::string_view) const override { return {}; }
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter() const override {
        return {};
    }
    std::vector<shell::CspHash> csp_hashes(std::string_view) const override { return {}; }
};

// Exits with 7 when the step finds the assets prepared once and no window yet.
void run_with_probing_step() {
    shell::ApplicationContext context;
    context.assets = std::make_unique<CountingAssets>();
    shell::Builder builder;
    builder.setup([](shell::App& app) -> std::optional<shell::Error> {
        // Exiting inside the step reports the start-up order: 7 only if prepare ran exactly once
        // and no window exists yet, 8 otherwise.
        std::exit(CountingAssets::prepared == 1 && app.core()->windows.empty() ? 7 : 8);
    });
    (void)std::move(builder).run(std::move(context));
}

TEST_F(ShellRunDeathTest, StartUpStepRunsAfterPrepareBeforeAnyWindow) {
    EXPECT_EXIT(run_with_probing_step(), testing::ExitedWithCode(7), "");
}

} // namespace

namespace {

TEST_F(ShellWindow, PrewarmedWebviewShowsTheWindowsPageAsItsFirstHistoryEntry) {
    // Prewarming parks a spare webview on the core for the next window to take.
    shell::prewarm_webview(app_);
    ASSERT_TRUE(app_.core()->spare_webview);
    WebKitWebView* spare = app_.core()->spare_webview.get();

    gui_test::NodeServer server("server.js", gui_test::free_port());
    ASSERT_TRUE(server.wait_ready());
    const std::string page = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    auto window =
        shell::WebviewWindowBuilder(app_, "main", shell::Url::parse(page).value()).build();
    ASSERT_TRUE(window);
    WebKitWebView* view = app_.core()->windows.at("main")->webview;
    // The window uses the spare webview itself, and the spare slot is left empty.
    EXPECT_EQ(view, spare);
    EXPECT_FALSE(app_.core()->spare_webview);

    ASSERT_TRUE(gui_test::spin_until([&] {
        const char* title = webkit_web_view_get_title(view);
        return title && std::string(title) == "Tavimor fixture";
    }));
    // A history length of 1 shows the prewarmed view held no entry before the fixture page.
    EXPECT_EQ(gui_test::eval_json(view, "history.length"), "1");
}

} // namespace
