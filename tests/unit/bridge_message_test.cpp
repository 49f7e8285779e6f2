// The command bridge's messages in a JavaScriptCore context of their own:
// names and arguments read from a request whole, and error texts written back
// whole, whatever characters they hold.
#include "shell/bridge_message.h"
#include "shell/gobject_ptr.h"

#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using JsValue = shell::GObjectPtr<JSCValue>;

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
        EXPECT_EQ(request.args, c.args) << c.message;
        EXPECT_EQ(request.problem, c.problem) << c.message;
        EXPECT_EQ(request.id.has_value(), c.problem.empty()) << c.message;
        EXPECT_FALSE(jsc_context_get_exception(js())) << c.message;
    }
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
