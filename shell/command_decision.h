#pragma once
// What happens to one command a page sends: refused, handed to a built-in
// command group, or handed to the application's own command handler. Free of
// GTK so that every outcome can be checked without a webview.

#include "shell/command_authority.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace shell {

// The streaming-channel group's data fetch: the one command never checked
// against the grant.
inline constexpr std::string_view kChannelGroup = "channel";
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

struct CommandCall {
    std::string_view name; // exactly as the page sent it
    std::string_view window_label;
    std::string_view webview_label;
    PageOrigin origin;
};

namespace outcome {
struct Refused {
    std::string error;
};
struct ToGroup {
    std::string group;
    std::string command; // the part after "|"
};
struct ToApp {
    std::string command;
};
} // namespace outcome

using CommandDecision = std::variant<outcome::Refused, outcome::ToGroup, outcome::ToApp>;

CommandDecision decide_command(const CommandAuthority& authority, const CommandCall& call);

// A command's answer: a JSON value, or an error text for the page.
struct CommandReply {
    bool ok = false;
    std::string body;

    static CommandReply value(std::string json) { return {true, std::move(json)}; }
    static CommandReply error(std::string text) { return {false, std::move(text)}; }
};

// Runs one command with its arguments (a JSON object as text); nothing when
// the handler has no command of that name.
using CommandHandler =
    std::function<std::optional<CommandReply>(std::string_view command, std::string_view args)>;

// The built-in command groups by name, and the application's own handler.
struct CommandHandlers {
    std::map<std::string, CommandHandler, std::less<>> groups;
    CommandHandler app; // empty: the application installs none
};

// Carries out a decision: a refusal as it stands, a command to its handler,
// and "Command <name> not found" where no handler takes it.
CommandReply run_command(const CommandDecision& decision, std::string_view args,
                         const CommandHandlers& handlers);

} // namespace shell
