// The command bridge in a real webview: what pages on a server origin and on
// the application origin get for the commands they send, and that malformed
// requests leave it working.
#include "context/acl_data.h"
#include "gui_util.h"
#include "shell/bridge.h"
#include "shell/gobject_ptr.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using shell::JsValue;

std::string fixture_page() {
    std::ifstream in(std::string(TAVIMOR_SOURCE_DIR) + "/tests/fixtures/bridge_page.html",
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A webview in a shown window with the bridge installed, on a fresh web
// context that serves the fixture page for every address on "tavimor:".
class BridgeView {
public:
    BridgeView()
        : authority_(context::make_command_authority()), page_(fixture_page()),
          context_(shell::GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral())),
          content_(shell::GObjectPtr<WebKitUserContentManager>::adopt(
              webkit_user_content_manager_new())) {
        webkit_web_context_register_uri_scheme(
            context_.get(), "tavimor",
            [](WebKitURISchemeRequest* request, gpointer data) {
                const auto& page = *static_cast<const std::string*>(data);
                auto stream = shell::GObjectPtr<GInputStream>::adopt(
                    g_memory_input_stream_new_from_data(page.data(), page.size(), nullptr));
                webkit_uri_scheme_request_finish(request, stream.get(), page.size(), "text/html");
            },
            &page_, nullptr);
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                             "user-content-manager", content_.get(), nullptr));
        shell::install_command_bridge(view_, content_.get(), "main", "main", *authority_);
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_FINISHED)
                                 ++static_cast<BridgeView*>(data)->finished_loads_;
                         }),
                         this);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
    }
    ~BridgeView() { gtk_widget_destroy(window_); }
    BridgeView(const BridgeView&) = delete;
    BridgeView& operator=(const BridgeView&) = delete;

    bool load(const std::string& uri) {
        const int before = finished_loads_;
        webkit_web_view_load_uri(view_, uri.c_str());
        return gui_test::spin_until([&] { return finished_loads_ > before; });
    }

    std::string uri() const {
        const char* shown = webkit_web_view_get_uri(view_);
        return shown ? shown : "";
    }

    // Runs `body` as an async function in the page and returns what its
    // promise settles to, as JSON text written by the page (a value that
    // crosses to this process on its own loses its key order).
    std::optional<std::string> call(const std::string& body) {
        const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
        struct Call {
            bool done = false;
            std::optional<std::string> json;
        } call;
        webkit_web_view_call_async_javascript_function(
            view_, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* call = static_cast<Call*>(data);
                JsValue value =
                    JsValue::adopt(webkit_web_view_call_async_javascript_function_finish(
                        WEBKIT_WEB_VIEW(source), result, nullptr));
                if (value && jsc_value_is_string(value.get())) {
                    shell::GCharPtr json(jsc_value_to_string(value.get()));
                    call->json = json.get();
                }
                call->done = true;
            },
            &call);
        gui_test::spin_until([&] { return call.done; });
        return call.json;
    }

private:
    std::unique_ptr<shell::CommandAuthority> authority_; // outlives the view
    std::string page_;
    shell::GObjectPtr<WebKitWebContext> context_;
    shell::GObjectPtr<WebKitUserContentManager> content_;
    WebKitWebView* view_ = nullptr; // owned by the window
    GtkWidget* window_ = nullptr;
    int finished_loads_ = 0;
};

struct Command {
    std::string cmd;
    std::string args;    // JSON, or empty for none
    std::string outcome; // the error text the page gets, or "value:<json>"
};

std::string calls_json(const std::vector<Command>& commands) {
    std::string json = "[";
    for (const Command& c : commands) {
        json += (json.size() > 1 ? "," : "") + std::string("{\"cmd\":\"") + c.cmd + "\"";
        if (!c.args.empty())
            json += ",\"args\":" + c.args;
        json += "}";
    }
    return json + "]";
}

std::string results_json(const std::vector<Command>& commands) {
    std::string json = "[";
    for (const Command& c : commands) {
        json += (json.size() > 1 ? "," : "") + std::string("{\"cmd\":\"") + c.cmd + "\",";
        json += c.outcome.starts_with("value:") ? "\"ok\":true,\"value\":" + c.outcome.substr(6)
                                                : "\"ok\":false,\"error\":\"" + c.outcome + "\"";
        json += "}";
    }
    return json + "]";
}

std::string refused(const std::string& cmd) {
    return "Command " + cmd + " not allowed by ACL";
}

// One command of each built-in group, the tray group that this shell does not
// have, a command its default set lists, one without a group, and the fetch.
std::vector<Command> command_table(bool app_origin) {
    std::vector<Command> table;
    for (const char* cmd :
         {"plugin:path|join", "plugin:event|listen", "plugin:window|title",
          "plugin:webview|webview_close", "plugin:app|version", "plugin:resources|close",
          "plugin:image|new", "plugin:menu|new", "plugin:tray|new",
          "plugin:webview|get_all_webviews", "plugin:channel|open"})
        table.push_back({cmd, "", refused(cmd)});
    table.push_back(
        {"greet", R"({"name":"x"})", app_origin ? "Command greet not found" : refused("greet")});
    table.push_back({"plugin:channel|fetch", R"({"id":7})", "Channel 7 not found"});
    table.push_back({"plugin:channel|fetch", "", "Command fetch needs a channel id"});
    return table;
}

TEST(CommandBridge, ServerPageIsRefusedEverythingButTheChannelFetch) {
    gui_test::NodeServer server("bridge_page.js", gui_test::free_port());
    ASSERT_TRUE(server.wait_ready());
    BridgeView bridge;
    ASSERT_TRUE(bridge.load("http://127.0.0.1:" + std::to_string(server.port()) + "/"));

    const auto table = command_table(false);
    EXPECT_EQ(bridge.call("return sendCommands(" + calls_json(table) + ");"), results_json(table));
}

TEST(CommandBridge, AppOriginPageGetsNotFoundForCommandsWithoutGroup) {
    BridgeView bridge;
    ASSERT_TRUE(bridge.load("tavimor://localhost/index.html"));

    const auto table = command_table(true);
    EXPECT_EQ(bridge.call("return sendCommands(" + calls_json(table) + ");"), results_json(table));
}

// U+FFFD in UTF-8: what a lone surrogate, which UTF-8 cannot hold, comes back as.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Names holding U+0000 or a lone surrogate (written as JavaScript escapes,
// which the page's JSON also uses for them) and names that only begin with
// the channel fetch's: each is decided and answered as the whole name.
std::vector<Command> whole_name_table(bool app_origin) {
    auto not_found = [](const std::string& name) { return "Command " + name + " not found"; };
    const std::string surrogate_greet = std::string("greet") + kReplacement + "tail";
    return {
        {R"(greet\u0000tail)", R"({"name":"x"})",
         app_origin ? not_found(R"(greet\u0000tail)") : refused(R"(greet\u0000tail)")},
        {R"(greet\ud800tail)", "",
         app_origin ? not_found(surrogate_greet) : refused(surrogate_greet)},
        {R"(plugin:window|title\u0000x)", "", refused(R"(plugin:window|title\u0000x)")},
        {R"(plugin:channel|fetch\u0000x)", R"({"id":7})",
         refused(R"(plugin:channel|fetch\u0000x)")},
        {R"(plugin:channel|fetch\ud800)", R"({"id":7})",
         refused(std::string("plugin:channel|fetch") + kReplacement)},
        {"plugin:channel|fetchx", R"({"id":7})", refused("plugin:channel|fetchx")},
        {"plugin:channel|fetch|x", R"({"id":7})", refused("plugin:channel|fetch|x")},
        {"plugin:channel|fetch", R"({"id":7})", "Channel 7 not found"},
        {"plugin:channel|fetch", R"({"k\u0000\ud800":1,"id":8})", "Channel 8 not found"},
    };
}

TEST(CommandBridge, NamesAreDecidedAndAnsweredWhole) {
    gui_test::NodeServer server("bridge_page.js", gui_test::free_port());
    ASSERT_TRUE(server.wait_ready());
    BridgeView bridge;
    for (const bool app_origin : {false, true}) {
        ASSERT_TRUE(bridge.load(app_origin
                                    ? std::string("tavimor://localhost/")
                                    : "http://127.0.0.1:" + std::to_string(server.port()) + "/"));
        const auto table = whole_name_table(app_origin);
        EXPECT_EQ(bridge.call("return sendCommands(" + calls_json(table) + ");"),
                  results_json(table))
            << (app_origin ? "application origin" : "server origin");
    }

    // Raw requests, from the application-origin page: a lone surrogate inside
    // the name's JSON string is part of the name, and a NUL after the JSON
    // text makes the request no JSON at all, so it is dropped for want of an id.
    EXPECT_EQ(bridge.call(R"(
        postRaw(['{"cmd":"greet\ud800tail","args":{},"id":900020}',
                 '{"cmd":"greet","args":{},"id":900021}\u0000tail']);
        await sendCommands([{cmd: 'greet'}]);
        return replies.filter((reply) => reply.id >= 900020);)"),
              std::string(R"([{"id":900020,"ok":false,"error":"Command greet)") + kReplacement +
                  R"(tail not found"}])");
}

// An address on the application origin is on it whatever its path, query or
// fragment hold; a server's address stays off it with the same oddities.
TEST(CommandBridge, AppOriginWhateverThePathQueryOrFragment) {
    gui_test::NodeServer server("bridge_page.js", gui_test::free_port());
    ASSERT_TRUE(server.wait_ready());
    const std::string server_origin = "http://127.0.0.1:" + std::to_string(server.port());
    struct Case {
        std::string uri;
        bool app_origin;
    };
    const std::vector<Case> cases = {
        // In the path,
        {"tavimor://localhost/%zz", true},
        {"tavimor://localhost/a%00b", true},
        {"tavimor://localhost/%FF", true},
        {"tavimor://localhost/100%", true},
        // in the query,
        {"tavimor://localhost/q1?x=%zz", true},
        {"tavimor://localhost/q2?%00", true},
        {"tavimor://localhost/q3?x=%FF&y=%", true},
        // in the fragment,
        {"tavimor://localhost/f1#%zz", true},
        {"tavimor://localhost/f2#%00", true},
        {"tavimor://localhost/f3#%FF%", true},
        // and all three on a server's address.
        {server_origin + "/%zz?%00#%FF", false},
    };
    BridgeView bridge;
    for (const Case& c : cases) {
        ASSERT_TRUE(bridge.load(c.uri)) << c.uri;
        ASSERT_EQ(bridge.uri(), c.uri); // the webview shows the address as it was given
        EXPECT_EQ(bridge.call("return sendCommands([{cmd: 'greet'}]);"),
                  std::string(R"([{"cmd":"greet","ok":false,"error":")") +
                      (c.app_origin ? "Command greet not found" : refused("greet")) + "\"}]")
            << c.uri;
    }
}

// The origin is the page's, as the webview shows it: what a request says
// about itself does not count, and the next page is judged on its own.
TEST(CommandBridge, OriginFollowsTheShownPage) {
    gui_test::NodeServer server("bridge_page.js", gui_test::free_port());
    ASSERT_TRUE(server.wait_ready());
    BridgeView bridge;
    ASSERT_TRUE(bridge.load("tavimor://localhost/"));
    EXPECT_EQ(bridge.call("return sendCommands([{cmd: 'greet'}]);"),
              R"([{"cmd":"greet","ok":false,"error":"Command greet not found"}])");

    ASSERT_TRUE(bridge.load("http://127.0.0.1:" + std::to_string(server.port()) + "/"));
    EXPECT_EQ(bridge.call(R"(
        postRaw(['{"cmd":"greet","args":{},"id":900000,"origin":"tavimor://localhost"}']);
        await sendCommands([{cmd: 'greet'}]);
        return replies.filter((reply) => reply.id === 900000);)"),
              R"([{"id":900000,"ok":false,"error":"Command greet not allowed by ACL"}])");
}

TEST(CommandBridge, MalformedRequestsAreAnsweredOrDroppedAndTheBridgeGoesOn) {
    gui_test::NodeServer server("bridge_page.js", gui_test::free_port());
    ASSERT_TRUE(server.wait_ready());
    BridgeView bridge;
    ASSERT_TRUE(bridge.load("http://127.0.0.1:" + std::to_string(server.port()) + "/"));

    // Without a usable id no call waits for an answer, so these are dropped;
    // with one, the answer names what is wrong.
    EXPECT_EQ(
        bridge.call(R"(
        postRaw([42, null, undefined, {cmd: 'greet', args: {}, id: 900001}, 'not json', '',
                 '[]', '{}', 'null', '"text"', '[' .repeat(200000),
                 '{"cmd":"greet","args":{},"id":-1}',
                 '{"cmd":"greet","args":{},"id":1.5}',
                 '{"cmd":"greet","args":{},"id":1e400}',
                 '{"cmd":"greet","args":{},"id":9007199254740992}',
                 '{"cmd":"greet","args":{},"id":' + '9'.repeat(100000) + '}',
                 '{"cmd":"greet","args":{},"id":"900002"}',
                 '{"cmd":5,"args":{},"id":900003}',
                 '{"args":{},"id":900004}',
                 '{"cmd":"greet","args":[],"id":900005}',
                 '{"cmd":"greet","args":"{}","id":900006}',
                 '{"cmd":"greet","id":900007}',
                 JSON.stringify({cmd: 'x'.repeat(1 << 21), args: {}, id: 900008}).slice(0, 60),
                 JSON.stringify({cmd: 'plugin:window|title', args: {}, id: 900009})]);
        const after = await sendCommands([{cmd: 'plugin:window|title'}]);
        return {replies, after};)"),
        R"({"replies":[)"
        R"({"id":900003,"ok":false,"error":"malformed command message: cmd must be a string"},)"
        R"({"id":900004,"ok":false,"error":"malformed command message: cmd must be a string"},)"
        R"({"id":900005,"ok":false,"error":"malformed command message: args must be an object"},)"
        R"({"id":900006,"ok":false,"error":"malformed command message: args must be an object"},)"
        R"({"id":900007,"ok":false,"error":"malformed command message: args must be an object"},)"
        R"({"id":900009,"ok":false,"error":"Command plugin:window|title not allowed by ACL"},)"
        R"({"id":0,"ok":false,"error":"Command plugin:window|title not allowed by ACL"}],)"
        R"("after":[{"cmd":"plugin:window|title","ok":false,)"
        R"("error":"Command plugin:window|title not allowed by ACL"}]})");

    // Through invoke() itself: arguments that are not an object, a name that
    // is not a text, and arguments that cannot be written as JSON.
    EXPECT_EQ(bridge.call(R"(
        const cyclic = {}; cyclic.self = cyclic;
        const results = [];
        for (const [cmd, args] of [[5, {}], ['greet', null], ['greet', 'text'], ['greet', cyclic],
                                   ['plugin:channel|fetch', {id: 3}]]) {
          try { await __TAVIMOR_BRIDGE__.invoke(cmd, args); results.push('resolved'); }
          catch (error) { results.push(String(error).startsWith('TypeError:') ? 'TypeError' : error); }
        }
        return results;)"),
              R"(["malformed command message: cmd must be a string",)"
              R"("malformed command message: args must be an object",)"
              R"("malformed command message: args must be an object",)"
              R"("TypeError",)"
              R"("Channel 3 not found"])");
}

// A request longer than the shell reads is refused before it leaves the page:
// invoke() rejects it with the shell's own error, and one the page sends
// itself gets no answer; one of exactly that length is answered. Long runs of
// "x" in the answers are written "x…".
TEST(CommandBridge, LongRequestsAreRefusedBeforeTheyCross) {
    gui_test::NodeServer server("bridge_page.js", gui_test::free_port());
    ASSERT_TRUE(server.wait_ready());
    BridgeView bridge;
    ASSERT_TRUE(bridge.load("http://127.0.0.1:" + std::to_string(server.port()) + "/"));

    EXPECT_EQ(bridge.call(R"(
        const limit = 1048576;
        const request = (units, id) => {
          const head = '{"cmd":"', tail = '","args":{},"id":' + id + '}';
          return head + 'x'.repeat(units - head.length - tail.length) + tail;
        };
        postRaw([request(limit, 900100), request(limit + 1, 900101)]);
        const results = await sendCommands([{cmd: 'x'.repeat(limit)}, {cmd: 'greet'}]);
        const short = (text) => text.replace(/x{100,}/g, 'x…');
        return {
          replies: replies.filter((reply) => reply.id >= 900100)
                          .map((reply) => ({id: reply.id, error: short(reply.error)})),
          results: results.map(({cmd, ok, error}) => ({cmd: short(cmd), ok, error: short(error)})),
        };)"),
              R"({"replies":[{"id":900100,"error":"Command x… not allowed by ACL"}],)"
              R"("results":[{"cmd":"x…","ok":false,"error":)"
              R"("malformed command message: request text longer than 1048576 UTF-16 code units"},)"
              R"({"cmd":"greet","ok":false,"error":"Command greet not allowed by ACL"}]})");
}

// Only the top document reaches the bridge: a page's frames, whose origin the
// webview's address does not tell, get neither invoke() nor the handler, and
// the page itself gets invoke() but not the handler behind it.
TEST(CommandBridge, OnlyTheTopDocumentReachesTheBridge) {
    const std::uint16_t frame_port = gui_test::free_port();
    gui_test::NodeServer server("bridge_page.js", gui_test::free_port(),
                                {"FRAME_PORT=" + std::to_string(frame_port)});
    ASSERT_TRUE(server.wait_ready());
    ASSERT_TRUE(gui_test::spin_until([&] { return gui_test::port_accepts(frame_port); }));
    BridgeView bridge;
    ASSERT_TRUE(bridge.load("http://127.0.0.1:" + std::to_string(server.port()) + "/"));

    EXPECT_EQ(bridge.call("return bridgeReach();"),
              R"({"invoke":"function","handler":"undefined"})");
    for (const std::string& frame :
         {"http://127.0.0.1:" + std::to_string(frame_port) + "/frame",
          "http://127.0.0.1:" + std::to_string(server.port()) + "/frame"}) {
        EXPECT_EQ(bridge.call("return frameReach('" + frame + "');"),
                  R"({"invoke":"undefined","handler":"undefined"})")
            << frame;
    }
}

} // namespace
