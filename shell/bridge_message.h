#pragma once
// The command bridge's messages apart from any webview: the request text a
// page sends, the built-in commands it can reach, and the reply text it gets
// back. JSON is read and written with JavaScriptCore, in the context of the
// message being answered. A text that can hold U+0000 crosses between
// JavaScript and C++ with its length, never as a C string, so that it stays
// whole.

#include "shell/command_decision.h"
#include "shell/gobject_ptr.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Declared the way JavaScriptCore declares it, so this header needs no
// JavaScriptCore include.
typedef struct _JSCContext JSCContext;

namespace shell {

// The longest request text read, in UTF-16 code units (the length of the
// JavaScript string, which is found without converting it): 1 MiB of them. A
// longer one is refused from its length alone, so a page cannot hold the
// user-interface process up with the time it takes to read, copy or echo it.
inline constexpr std::size_t kMaxRequestLength = 1048576;
inline constexpr std::string_view kTooLongProblem =
    "request text longer than 1048576 UTF-16 code units";

// The error text that refuses a malformed request, naming what is wrong.
std::string malformed_command_message(std::string_view problem);

// A request as the page sent it: JSON text of {cmd, args, id}.
struct CommandRequest {
    std::optional<std::uint64_t> id; // only when it is a usable call id
    std::string command;
    JsValue args;        // an object, written as JSON only for a command that reads it
    std::string problem; // what makes the request malformed; empty when nothing does
};

// Reads one request: `message` is what the page posted, a string holding the
// request's JSON text of at most kMaxRequestLength code units, read whole
// (see utf8_text). An exception that an earlier call left in `js` does not
// count against it.
CommandRequest read_command_request(JSCContext* js, JSCValue* message);

// The JSON text of a request's arguments; nothing, and no exception left in
// `js`, when they cannot be written as JSON (nested too deep, say).
std::optional<std::string> arguments_json(JSCContext* js, JSCValue* args);

// Runs a well-formed request's command as `decision` says, on the built-in
// command groups. Its arguments are written as JSON only for the command that
// reads them (the channel fetch), and make the request malformed when they
// cannot be; every other command gets an empty text for them.
CommandReply answer_command(JSCContext* js, const CommandRequest& request,
                            const CommandDecision& decision);

// The built-in command groups by name, reading arguments in `js`.
CommandHandlers builtin_command_handlers(JSCContext* js);

// The answer to one call, as the page's side expects it: JSON text of
// {id, ok, value} or {id, ok, error}, passed on to the page untouched.
std::string reply_envelope(JSCContext* js, std::uint64_t id, const CommandReply& answer);

// A JavaScript string of exactly `text`, which must be UTF-8 (JavaScriptCore
// makes any other bytes an empty string).
JsValue js_string(JSCContext* js, std::string_view text);

// The UTF-8 text of a JavaScript string, whole: U+0000 stays, and a lone
// surrogate, which UTF-8 cannot hold, becomes U+FFFD.
std::string utf8_text(JSCValue* string);

} // namespace shell
