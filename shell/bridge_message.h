#pragma once
// The command bridge's messages apart from any webview: the request text a
// page sends, the built-in commands it can reach, and the reply text it gets
// back. JSON is read and written with JavaScriptCore, in the context of the
// message being answered. A text that can hold U+0000 crosses between
// JavaScript and C++ with its length, never as a C string, so that it stays
// whole.

#include "shell/command_decision.h"
#include "shell/gobject_ptr.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Declared the way JavaScriptCore declares it, so this header needs no
// JavaScriptCore include.
typedef struct _JSCContext JSCContext;
typedef struct _JSCValue JSCValue;

namespace shell {

// A request as the page sent it: JSON text of {cmd, args, id}.
struct CommandRequest {
    std::optional<std::uint64_t> id; // only when it is a usable call id
    std::string command;
    std::string args;    // JSON text of an object
    std::string problem; // what makes the request malformed; empty when nothing does
};

// Reads one request: `message` is what the page posted, a string holding the
// request's JSON text, read whole (see utf8_text).
CommandRequest read_command_request(JSCContext* js, JSCValue* message);

// The built-in command groups by name, reading arguments in `js`.
CommandHandlers builtin_command_handlers(JSCContext* js);

// The answer to one call, as the page's side expects it: JSON text of
// {id, ok, value} or {id, ok, error}, passed on to the page untouched.
std::string reply_envelope(JSCContext* js, std::uint64_t id, const CommandReply& answer);

// A JavaScript string of exactly `text`, which must be UTF-8 (JavaScriptCore
// makes any other bytes an empty string).
GObjectPtr<JSCValue> js_string(JSCContext* js, std::string_view text);

// The UTF-8 text of a JavaScript string, whole: U+0000 stays, and a lone
// surrogate, which UTF-8 cannot hold, becomes U+FFFD.
std::string utf8_text(JSCValue* string);

} // namespace shell
