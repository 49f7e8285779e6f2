// The start page in a real webview, served on the application origin: how it
// polls the local server, when it moves on to it, and when it gives up.
#include "app_view.h"
#include "context/asset_table.h"

#include <gtest/gtest.h>

namespace {

std::string start_page(const std::string& query) {
    return shell::kAppOrigin + ("/" + query);
}

std::string local_server(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

// Records each poll instead of sending it; the answer never comes.
constexpr char kFetchSpy[] = R"js(
    window.polls = [];
    window.fetch = (target, options) => {
        window.polls.push({ target: String(target), options: JSON.stringify(options) });
        return new Promise(() => {});
    };
)js";

// Fails every poll at once and runs the pauses between polls without waiting,
// noting each pause asked for and the message shown at each poll.
constexpr char kFailFast[] = R"js(
    window.polls = 0;
    window.pauses = [];
    window.messagesWhilePolling = new Set();
    window.fetch = () => {
        window.polls += 1;
        window.messagesWhilePolling.add(document.getElementById("msg").textContent);
        return Promise.reject(new TypeError("connection refused"));
    };
    const setTimeoutAtOnce = window.setTimeout.bind(window);
    window.setTimeout = (callback, delay, ...rest) => {
        window.pauses.push(delay);
        return setTimeoutAtOnce(callback, 0, ...rest);
    };
)js";

TEST(StartPage, PollsPort3000UnlessAPortIsGiven) {
    struct Case {
        const char* query;
        const char* target;
    };
    const Case cases[] = {
        {"", "http://127.0.0.1:3000/"},
        {"?port=", "http://127.0.0.1:3000/"},
        {"?port=4123", "http://127.0.0.1:4123/"},
    };
    const auto assets = context::make_asset_table();
    gui_test::AppView app(*assets, {kFetchSpy});
    for (const Case& c : cases) {
        ASSERT_TRUE(app.load(start_page(c.query))) << c.query;
        ASSERT_TRUE(gui_test::spin_until([&] { return app.holds("window.polls.length === 1"); }))
            << c.query;
        EXPECT_TRUE(app.holds("window.polls[0].target === '" + std::string(c.target) + "'"))
            << c.query;
        EXPECT_TRUE(app.holds(R"(window.polls[0].options === '{"cache":"no-store"}')")) << c.query;
    }
}

TEST(StartPage, MovesToTheServerAfterItsFirstSuccessfulAnswer) {
    constexpr int kNotReadyAnswers = 3;
    const std::uint16_t port = gui_test::free_port();
    gui_test::NodeServer server("start_page_server.js", port,
                                {"NOT_READY_COUNT=" + std::to_string(kNotReadyAnswers)});
    ASSERT_TRUE(server.wait_ready());

    const auto assets = context::make_asset_table();
    gui_test::AppView app(*assets);
    webkit_web_view_load_uri(app.view(), start_page("?port=" + std::to_string(port)).c_str());
    ASSERT_TRUE(gui_test::spin_until([&] { return app.showing(local_server(port)); },
                                     std::chrono::seconds(30)));

    EXPECT_TRUE(app.holds("document.title === 'ready'"));
    // The 404 answers, the poll that got 200, then the navigation itself: the
    // page neither moved on early nor polled once more.
    EXPECT_TRUE(app.holds("document.body.dataset.request === '" +
                          std::to_string(kNotReadyAnswers + 2) + "'"));
    // The start page replaced itself instead of staying in the history.
    EXPECT_FALSE(webkit_web_view_can_go_back(app.view()));
}

TEST(StartPage, GivesUpAfter241FailedPolls) {
    const auto assets = context::make_asset_table();
    gui_test::AppView app(*assets, {kFailFast});
    ASSERT_TRUE(app.load(start_page("?port=" + std::to_string(gui_test::free_port()))));
    ASSERT_TRUE(gui_test::spin_until([&] {
        return app.holds("document.getElementById('msg').textContent === "
                         "'Tavimor is taking longer than expected to start.'");
    }));

    EXPECT_TRUE(app.holds("window.polls === 241"));
    // 240 pauses of 500 ms between the polls, none after the last one.
    EXPECT_TRUE(app.holds("window.pauses.length === 240 && window.pauses.every(p => p === 500)"));
    EXPECT_TRUE(
        app.holds("[...window.messagesWhilePolling].join('|') === 'Starting Tavimor\\u2026'"));
}

} // namespace
