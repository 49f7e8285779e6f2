/*
 * Sorts each command name into a group command ("plugin:<group>|<command>") or an application
 * command. It consults the authority and yields Refused, ToGroup or ToApp. `run_command` then
 * turns that decision into a reply through the given handlers, with a not-found error whenever no
 * handler answers.
 */
#include "shell/command_decision.h"

namespace shell {
namespace {

constexpr std::string_view kGroupPrefix = "plugin:";

// "plugin:<group>|<command>" split in two; nothing for any other name.
std::optional<outcome::ToGroup> group_command(std::string_view name) {
    if (!name.starts_with(kGroupPrefix))
        return std::nullopt;
    std::string_view rest = name.substr(kGroupPrefix.size());
    // The split is at the first bar, so "plugin:a|b|c" becomes group "a" and command "b|c". An
    // empty group or command is still accepted.
    std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos)
        return std::nullopt;
    return outcome::ToGroup{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

std::string not_found(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

} // namespace

CommandDecision decide_command(const CommandAuthority& authority, const CommandCall& call) {
    AccessCheck access =
        authority.check(call.name, call.window_label, call.webview_label, call.origin);
    std::optional<outcome::ToGroup> group = group_command(call.name);

    // The ACL binds every group command, every remote page, and local application commands only
    // when app_acl is set. A local application command without that flag runs without any grant.
    bool enforced = group.has_value() || !call.origin.local || access.app_acl;
    // The channel fetch name bypasses the ACL whatever the origin.
    if (call.name == kChannelFetchCommand)
        enforced = false;
    if (enforced && !access.allowed_by)
        return outcome::Refused{"Command " + std::string(call.name) + " not allowed by ACL"};

    if (group)
        return std::move(*group);
    return outcome::ToApp{std::string(call.name)};
}

CommandReply run_command(const CommandDecision& decision, std::string_view args,
                         const CommandHandlers& handlers) {
    if (const auto* refused = std::get_if<outcome::Refused>(&decision))
        return CommandReply::error(refused->error);

    if (const auto* to_group = std::get_if<outcome::ToGroup>(&decision)) {
        auto group = handlers.groups.find(to_group->group);
        // An unknown group gets a plugin error, but a known group whose handler returns nothing
        // gets a command error.
        if (group == handlers.groups.end())
            return CommandReply::error("Plugin " + to_group->group + " not found");
        if (auto reply = group->second(to_group->command, args))
            return std::move(*reply);
        return CommandReply::error(not_found(to_group->command));
    }

    const auto& to_app = std::get<outcome::ToApp>(decision);
    // An empty app handler, or one returning nothing, gives the not-found error.
    if (handlers.app) {
        if (auto reply = handlers.app(to_app.command, args))
            return std::move(*reply);
    }
    return CommandReply::error(not_found(to_app.command));
}

} // namespace shell
