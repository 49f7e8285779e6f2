#pragma once
// The command bridge's messages apart from any webview: the request text a
// page sends, the built-in commands it can reach, and the reply text it gets
// back. JSON is read and written with JavaScriptCore, in the context of the
// message being answered.

#include "shell/command_decision.h"

#include <cstdint>
#include <optional>
#include <string>

// Declared the way JavaScriptCore declares it, so this header needs no
// JavaScriptCore include.
typedef struct _JSCContext JSCContext;

namespace shell {

// A request as the page sent it: JSON text of {cmd, args, id}.
struct CommandRequest {
    std::optional<std::uint64_t> id; // only when it is a usable call id
    std::string command;
    std::string args;    // JSON text of an object
    std::string problem; // what makes the request malformed; empty when nothing does
};

// Reads the JSON text of one request (UTF-8, as the page's string arrives).
CommandRequest read_command_request(JSCContext* js, const char* text);

// The built-in command groups by name, reading arguments in `js`.
CommandHandlers builtin_command_handlers(JSCContext* js);

// The answer to one call, as the page's side expects it: JSON text of
// {id, ok, value} or {id, ok, error}, passed on to the page untouched.
std::string reply_envelope(JSCContext* js, std::uint64_t id, const CommandReply& answer);

} // namespace shell
