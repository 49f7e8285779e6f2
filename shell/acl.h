#pragma once
// Access control for the commands that pages send: the permission manifests of
// the built-in command groups, the resolved grant, and the authority that
// decides each command against them.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// A scope value as a JSON text; none occurs in the program's data.
using ScopeValue = std::string;

struct Scopes {
    std::optional<std::vector<ScopeValue>> allow;
    std::optional<std::vector<ScopeValue>> deny;
};

struct Permission {
    std::string identifier;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
    std::optional<std::string> description;
    Scopes scope;
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::uint64_t> version;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions; // kept in the order given
};

// std::map<std::string, ...> orders keys byte by byte, a prefix first.
struct Manifest {
    PermissionSet default_set; // present in every manifest
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> permission_sets;
    std::optional<std::string> global_scope_schema; // JSON text
};

using ManifestMap = std::map<std::string, Manifest>;

// Where a grant applies: the windows and webviews it names by label, and the
// pages it admits (application-origin pages, and remote pages whose URL matches
// one of the patterns, where "*" stands for any run of characters).
struct GrantEntry {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool local_origin = true;
    std::vector<std::string> remote_origins;
    std::optional<std::uint64_t> scope_id;
};

struct ResolvedGrant {
    std::map<std::string, std::vector<GrantEntry>> allowed_commands;
    std::map<std::string, std::vector<GrantEntry>> denied_commands;
    std::map<std::uint64_t, ScopeValue> command_scopes;
    std::map<std::string, ScopeValue> global_scopes;
    bool app_acl = false; // check every command, also unprefixed ones from the app origin
};

} // namespace shell
