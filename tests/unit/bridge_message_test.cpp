// The command bridge's messages in a JavaScriptCore context of their own:
// names and arguments read from a request whole, and error texts written back
// whole, whatever characters they hold; requests refused from their length,
// arguments written only for the command that reads them, and no request
// spoiled by what an earlier one left in the context.
#include "context/acl_data.h"
#include "shell/bridge_message.h"
#include "shell/gobject_ptr.h"

#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using shell::JsValue;

class BridgeMessage : public ::testing::Test {
protected:
    // One context for the whole run, never released: JavaScriptCore, built
    // without RTTI, tears its VM down through a libstdc++ function that a
    // sanitized test binary carries too, and whose vptr check then fails.
    static JSCContext* js() {
        static JSCContext* const context = jsc_context_new();
        return context;
    }
    static JsValue evaluate(const std::string& script) {
        return JsValue::adopt(jsc_context_evaluate(js(), script.c_str(), -1));
    }
};

TEST_F(BridgeMessage, ReadsNamesAndArgumentsWhole) {
    struct Case {
        std::string message; // JavaScript that makes the message the page posts
        std::string command;
        std::string args;
        std::string problem;
    };
    const std::string fffd = "\xEF\xBF\xBD"; // U+FFFD
    const std::vector<Case> cases = {
        // As invoke() sends them: JSON.stringify writes U+0000 and lone
        // surrogates as escapes.
        {R"(JSON.stringify({cmd: 'greet\u0000tail', args: {}, id: 1}))", "greet\0tail"s, "{}", ""},
        {R"(JSON.stringify({cmd: 'plugin:channel|fetch\u0000x', args: {id: 7}, id: 1}))",
         "plugin:channel|fetch\0x"s, R"({"id":7})", ""},
        {R"(JSON.stringify({cmd: 'a\ud800b\udc00', args: {}, id: 1}))", "a" + fffd + "b" + fffd,
         "{}", ""},
        {R"(JSON.stringify({cmd: '\ud83d\ude00', args: {}, id: 1}))", "\xF0\x9F\x98\x80", "{}", ""},
        {R"(JSON.stringify({cmd: 'x', args: {'k\u0000': '\ud800'}, id: 1}))", "x",
         R"({"k\u0000":"\ud800"})", ""},
        // Raw text: a lone surrogate inside a JSON string, and a NUL after the JSON.
        {R"('{"cmd":"a\ud800b","args":{},"id":1}')", "a" + fffd + "b", "{}", ""},
        {R"('{"cmd":"a","args":{},"id":1}\u0000tail')", "", "", "not a JSON object"},
        {"42", "", "", "not a string"},
    };
    for (const Case& c : cases) {
        JsValue message = evaluate(c.message);
        const shell::CommandRequest request = shell::read_command_request(js(), message.get());
        EXPECT_EQ(request.command, c.command) << c.message;
        const std::optional<std::string> args =
            request.args ? shell::arguments_json(js(), request.args.get()) : "";
        EXPECT_EQ(args, c.args) << c.message;
        EXPECT_EQ(request.problem, c.problem) << c.message;
        EXPECT_EQ(request.id.has_value(), c.problem.empty()) << c.message;
        EXPECT_FALSE(jsc_context_get_exception(js())) << c.message;
    }
}

// The UTF-8 text of a request of `units` UTF-16 code units in all, whose
// name is made of `fill`, a character of `fill_units` code units.
std::string request_of_length(const std::string& fill, std::size_t fill_units, std::size_t units) {
    const std::string head = R"({"cmd":")", tail = R"(","args":{},"id":1})";
    const std::size_t name_units = units - head.size() - tail.size();
    std::string name(name_units % fill_units, 'x');
    for (std::size_t i = 0; i < name_units / fill_units; ++i)
        name += fill;
    return head + name + tail;
}

TEST_F(BridgeMessage, TextsLongerThanTheLimitAreRefusedUnread) {
    struct Case {
        std::string what;
        std::string message; // UTF-8
        bool read;
    };
    const std::size_t limit = shell::kMaxRequestLength;
    const std::string euro = "\xE2\x82\xAC";     // U+20AC, one code unit
    const std::string grin = "\xF0\x9F\x98\x80"; // U+1F600, two code units
    const std::vector<Case> cases = {
        {"x, at the limit", request_of_length("x", 1, limit), true},
        {"x, one more", request_of_length("x", 1, limit + 1), false},
        // Counted in code units, not in UTF-8 bytes: these are about 3 MiB of them,
        {"euro, at the limit", request_of_length(euro, 1, limit), true},
        // and a character beyond the first plane counts as two.
        {"grin, at the limit", request_of_length(grin, 2, limit), true},
        {"grin, one more", request_of_length(grin, 2, limit + 1), false},
        // Refused for its length, never parsed.
        {"16 MiB of [", std::string(std::size_t{1} << 24, '['), false},
    };
    for (const Case& c : cases) {
        JsValue message = shell::js_string(js(), c.message);
        const shell::CommandRequest request = shell::read_command_request(js(), message.get());
        if (c.read) {
            EXPECT_EQ(request.problem, "") << c.what;
            EXPECT_EQ(request.id, 1u) << c.what;
            EXPECT_GE(request.command.size(), limit - 30) << c.what;
        } else {
            EXPECT_EQ(request.problem, shell::kTooLongProblem) << c.what;
            EXPECT_FALSE(request.id) << c.what;
            EXPECT_TRUE(request.command.empty()) << c.what;
        }
    }
    EXPECT_EQ(shell::malformed_command_message(shell::kTooLongProblem),
              "malformed command message: request text longer than 1048576 UTF-16 code units");
}

// Arguments nested deeper than JSON.stringify goes, which JSON.parse reads.
std::string deep_args(int depth) {
    std::string args;
    for (int i = 0; i < depth; ++i)
        args += R"({"id":)";
    args += "1";
    return args + std::string(depth, '}');
}

TEST_F(BridgeMessage, ArgumentsAreWrittenOnlyForTheChannelFetch) {
    const auto authority = context::make_command_authority();
    shell::PageOrigin origin;
    origin.url = "http://127.0.0.1:3000/";
    const std::string deep = deep_args(50000);
    struct Case {
        std::string cmd;
        std::string args;
        std::string answer;
    };
    // Each case also follows the one before in the same context: a failed
    // writing spoils none that comes after it.
    const std::vector<Case> cases = {
        {"plugin:channel|fetch", deep, "malformed command message: args cannot be written as JSON"},
        {"plugin:channel|fetch", R"({"id":7})", "Channel 7 not found"},
        {"greet", deep, "Command greet not allowed by ACL"},
        {"plugin:window|title", deep, "Command plugin:window|title not allowed by ACL"},
        {"plugin:channel|fetch", R"({"id":8})", "Channel 8 not found"},
    };
    for (const Case& c : cases) {
        const std::string text = R"({"cmd":")" + c.cmd + R"(","args":)" + c.args + R"(,"id":3})";
        JsValue message = shell::js_string(js(), text);
        const shell::CommandRequest request = shell::read_command_request(js(), message.get());
        ASSERT_EQ(request.problem, "") << c.cmd << " " << c.args.substr(0, 20);
        const shell::CommandCall call{request.command, "main", "main", origin};
        const shell::CommandReply answer =
            shell::answer_command(js(), request, shell::decide_command(*authority, call));
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.body, c.answer) << c.cmd << " " << c.args.substr(0, 20);
        EXPECT_FALSE(jsc_context_get_exception(js())) << c.cmd;
    }
}

TEST_F(BridgeMessage, AnExceptionLeftInTheContextSpoilsNoRequest) {
    evaluate("throw new Error('left behind')");
    ASSERT_TRUE(jsc_context_get_exception(js()));
    JsValue message = shell::js_string(js(), R"({"cmd":"greet","args":{"id":7},"id":4})");
    const shell::CommandRequest request = shell::read_command_request(js(), message.get());
    EXPECT_EQ(request.problem, "");
    EXPECT_EQ(request.id, 4u);
    EXPECT_EQ(request.command, "greet");
    EXPECT_FALSE(jsc_context_get_exception(js()));

    evaluate("throw new Error('left behind')");
    ASSERT_TRUE(request.args);
    EXPECT_EQ(shell::arguments_json(js(), request.args.get()), R"({"id":7})");
    EXPECT_FALSE(jsc_context_get_exception(js()));
}

TEST_F(BridgeMessage, RepliesCarryTheWholeErrorText) {
    const std::string text = "Command greet\0tail \xEF\xBF\xBD not allowed by ACL"s;
    EXPECT_EQ(shell::reply_envelope(js(), 5, shell::CommandReply::error(text)),
              R"({"id":5,"ok":false,"error":"Command greet\u0000tail )"
              "\xEF\xBF\xBD"
              R"( not allowed by ACL"})");
    EXPECT_EQ(shell::utf8_text(shell::js_string(js(), text).get()), text);
}

} // namespace
