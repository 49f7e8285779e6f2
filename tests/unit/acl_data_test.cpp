// The compiled-in permission manifests and the empty grant.
#include "context/acl_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Turns a command name into the form permission identifiers use after "allow-" or "deny-", e.g.
// "set_size" becomes "set-size"; the argument is taken by value, so the caller's string is left as
// it was.
std::string as_permission_suffix(std::string command) {
    std::replace(command.begin(), command.end(), '_', '-');
    return command;
}

// Collects manifest names in the order the map yields them; the tests compare that order with a
// written list, so it is the map's iteration order that is checked.
Names keys_of(const shell::ManifestMap& manifests) {
    Names keys;
    for (const auto& [name, manifest] : manifests)
        keys.push_back(name);
    return keys;
}

// Identifiers in the order the permission map yields them; PermissionsFollowFromCommands splits
// this list in half, so it depends on that order.
Names permission_keys(const shell::Manifest& manifest) {
    Names keys;
    for (const auto& [identifier, permission] : manifest.permissions)
        keys.push_back(identifier);
    return keys;
}

// Index of the first match, or names.size() when the name is absent; callers must check against
// the size to tell a miss from a hit.
std::ptrdiff_t position(const Names& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
}

// The list is in byte order: "core" comes first because it is a prefix of every other name, and
// "core:webview" precedes "core:window" because 'e' sorts before 'i' at the second letter after
// the colon.
TEST(AclData, ManifestsComeInKeyOrder) {
    Names keys = keys_of(context::core_manifests());
    EXPECT_EQ(keys, (Names{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                           "core:resources", "core:tray", "core:webview", "core:window"}));
    EXPECT_EQ(keys.front(), "core");
    EXPECT_EQ(keys.back(), "core:window");
    EXPECT_LT(position(keys, "core:webview"), position(keys, "core:window"));
}

// Pins each manifest's permission count and default-set size; the totals then cross-check them:
// 32+8+10+44+16+2+24+36+158 is 330 permissions.
TEST(AclData, CountsPerManifest) {
    struct Count {
        std::size_t permissions;
        std::size_t default_members;
    };
    const std::map<std::string, Count> expected = {
        {"core", {0, 9}},           {"core:app", {32, 8}},   {"core:event", {8, 4}},
        {"core:image", {10, 5}},    {"core:menu", {44, 22}}, {"core:path", {16, 8}},
        {"core:resources", {2, 1}}, {"core:tray", {24, 12}}, {"core:webview", {36, 4}},
        {"core:window", {158, 28}},
    };
    // Keyed by manifest and command, so the same command in two manifests counts twice, while one
    // repeated within a manifest counts once.
    std::set<std::pair<std::string, std::string>> commands; // (manifest, command)
    std::size_t permissions = 0;
    for (const auto& [name, manifest] : context::core_manifests()) {
        SCOPED_TRACE(name);
        // An assertion, so that expected.at below is never reached for an unknown name; a failure
        // here ends the whole test.
        ASSERT_TRUE(expected.contains(name));
        EXPECT_EQ(manifest.permissions.size(), expected.at(name).permissions);
        EXPECT_EQ(manifest.default_set.permissions.size(), expected.at(name).default_members);
        permissions += manifest.permissions.size();
        for (const auto& [identifier, permission] : manifest.permissions) {
            for (const auto& command : permission.commands_allow)
                commands.emplace(name, command);
        }
    }
    // 165 is half of 330: only the allow- half lists commands in commands_allow, one each, and
    // every pair is distinct.
    EXPECT_EQ(commands.size(), 165u);
    EXPECT_EQ(permissions, 330u);
}

// Each command gives exactly one allow- and one deny- permission, the allow-
// half sorts entirely before the deny- half, and nothing optional is filled in.
TEST(AclData, PermissionsFollowFromCommands) {
    for (const auto& [name, manifest] : context::core_manifests()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(manifest.permission_sets.empty());
        EXPECT_FALSE(manifest.global_scope_schema.has_value());

        // For "core", with no permissions, half is 0 and the loop below does not run, so only the
        // empty-set checks apply to it.
        Names keys = permission_keys(manifest);
        std::size_t half = keys.size() / 2;
        std::map<std::string, int> mentions;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const shell::Permission& permission = manifest.permissions.at(keys[i]);
            SCOPED_TRACE(keys[i]);
            EXPECT_EQ(permission.identifier, keys[i]);
            EXPECT_FALSE(permission.description.has_value());
            EXPECT_FALSE(permission.scope.allow.has_value());
            EXPECT_FALSE(permission.scope.deny.has_value());
            EXPECT_FALSE(permission.platforms.has_value());
            EXPECT_FALSE(permission.version.has_value());

            // The first half of the iteration order must be allow- permissions; e.g. core:event
            // has 8 keys, so indices 0 to 3 are allow- and 4 to 7 deny-.
            bool allow = i < half;
            const Names& listed = allow ? permission.commands_allow : permission.commands_deny;
            const Names& other = allow ? permission.commands_deny : permission.commands_allow;
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_TRUE(other.empty());
            // For a command "set_size" listed at an allow index, the key must be "allow-set-size";
            // at a deny index, "deny-set-size".
            EXPECT_EQ(keys[i], (allow ? "allow-" : "deny-") + as_permission_suffix(listed[0]));
            ++mentions[listed[0]];
        }
        // Each command must be named exactly twice, once by its allow- and once by its deny-
        // permission; a command missing either half, or named by a third, shows a count other than
        // 2.
        for (const auto& [command, count] : mentions)
            EXPECT_EQ(count, 2) << command;
    }
}

// A key that is a prefix of another must come directly before it, e.g. "allow-set-size" right
// before "allow-set-size-constraints".
TEST(AclData, PrefixSortsFirst) {
    auto manifests = context::core_manifests();
    struct Pair {
        const char* manifest;
        const char* shorter;
        const char* longer;
    };
    for (const Pair& pair : {
             Pair{"core:window", "allow-set-size", "allow-set-size-constraints"},
             Pair{"core:window", "deny-set-size", "deny-set-size-constraints"},
             Pair{"core:tray", "allow-set-icon", "allow-set-icon-as-template"},
             Pair{"core:menu", "allow-remove", "allow-remove-at"},
             Pair{"core:event", "allow-emit", "allow-emit-to"},
         }) {
        Names keys = permission_keys(manifests.at(pair.manifest));
        auto shorter = position(keys, pair.shorter);
        // position returns the size for a missing key, so this assertion stops the case before a
        // wrong +1 comparison could be made.
        ASSERT_LT(shorter, static_cast<std::ptrdiff_t>(keys.size())) << pair.shorter;
        EXPECT_EQ(position(keys, pair.longer), shorter + 1) << pair.longer;
    }
}

// Stored order, not sorted order; each member is an allow- permission of the
// same manifest, and core names the group default sets.
TEST(AclData, DefaultSetsKeepTheirStoredOrder) {
    const std::map<std::string, Names> expected = {
        {"core",
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
          "core:tray:default"}},
        {"core:app",
         {"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
          "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
          "allow-supports-multiple-windows"}},
        {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
        {"core:image",
         {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
        {"core:menu",
         {"allow-new",
          "allow-append",
          "allow-prepend",
          "allow-insert",
          "allow-remove",
          "allow-remove-at",
          "allow-items",
          "allow-get",
          "allow-popup",
          "allow-create-default",
          "allow-set-as-app-menu",
          "allow-set-as-window-menu",
          "allow-text",
          "allow-set-text",
          "allow-is-enabled",
          "allow-set-enabled",
          "allow-set-accelerator",
          "allow-set-as-windows-menu-for-nsapp",
          "allow-set-as-help-menu-for-nsapp",
          "allow-is-checked",
          "allow-set-checked",
          "allow-set-icon"}},
        {"core:path",
         {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
          "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
        {"core:resources", {"allow-close"}},
        {"core:tray",
         {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
          "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
          "allow-set-icon-as-template", "allow-set-icon-with-as-template",
          "allow-set-show-menu-on-left-click"}},
        {"core:webview",
         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
          "allow-internal-toggle-devtools"}},
        {"core:window", {"allow-get-all-windows",    "allow-scale-factor",
                         "allow-inner-position",     "allow-outer-position",
                         "allow-inner-size",         "allow-outer-size",
                         "allow-is-fullscreen",      "allow-is-minimized",
                         "allow-is-maximized",       "allow-is-focused",
                         "allow-is-decorated",       "allow-is-resizable",
                         "allow-is-maximizable",     "allow-is-minimizable",
                         "allow-is-closable",        "allow-is-visible",
                         "allow-is-enabled",         "allow-title",
                         "allow-current-monitor",    "allow-primary-monitor",
                         "allow-monitor-from-point", "allow-available-monitors",
                         "allow-cursor-position",    "allow-theme",
                         "allow-is-always-on-top",   "allow-activity-name",
                         "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
    };
    const auto manifests = context::core_manifests();
    for (const auto& [name, manifest] : manifests) {
        SCOPED_TRACE(name);
        // Every default set is called "default" and has an empty description, core's included.
        EXPECT_EQ(manifest.default_set.identifier, "default");
        EXPECT_EQ(manifest.default_set.description, "");
        EXPECT_EQ(manifest.default_set.permissions, expected.at(name));
        for (const auto& member : manifest.default_set.permissions) {
            if (name == "core") {
                // Strips the eight characters of ":default", e.g. "core:tray:default" becomes
                // "core:tray", which must be one of the manifest names.
                std::string group =
                    member.substr(0, member.size() - std::string(":default").size());
                EXPECT_TRUE(manifests.contains(group)) << member;
            } else {
                // Outside "core", members must be allow- permissions that the same manifest
                // defines.
                EXPECT_TRUE(member.starts_with("allow-")) << member;
                EXPECT_TRUE(manifest.permissions.contains(member)) << member;
            }
        }
    }
}

// Only the webview, application and window groups leave some allow- permissions
// out of their default sets.
TEST(AclData, DefaultSetMembership) {
    // The three groups whose default sets are smaller than their allow- halves, with the size each
    // default set must have; every other group must have exactly its allow- permissions as
    // defaults.
    const std::map<std::string, std::size_t> partial = {
        {"core:webview", 4}, {"core:app", 8}, {"core:window", 28}};
    for (const auto& [name, manifest] : context::core_manifests()) {
        if (name == "core")
            continue;
        SCOPED_TRACE(name);
        std::set<std::string> allows;
        for (const auto& [identifier, permission] : manifest.permissions) {
            if (identifier.starts_with("allow-"))
                allows.insert(identifier);
        }
        std::set<std::string> members(manifest.default_set.permissions.begin(),
                                      manifest.default_set.permissions.end());
        // The set drops duplicates, so equal sizes show that no member is listed twice.
        EXPECT_EQ(members.size(), manifest.default_set.permissions.size()) << "no repeats";
        if (auto it = partial.find(name); it != partial.end()) {
            EXPECT_EQ(members.size(), it->second);
            // e.g. core:webview has 36 permissions, 18 of them allow-, of which only 4 are
            // defaults.
            EXPECT_LT(members.size(), allows.size());
        } else {
            EXPECT_EQ(members, allows);
        }
    }
    // Halving the permission counts gives the allow- counts: 36/2 = 18, 32/2 = 16 and 158/2 = 79,
    // against default sets of 4, 8 and 28.
    EXPECT_EQ(context::core_manifests().at("core:webview").permissions.size() / 2, 18u);
    EXPECT_EQ(context::core_manifests().at("core:app").permissions.size() / 2, 16u);
    EXPECT_EQ(context::core_manifests().at("core:window").permissions.size() / 2, 79u);
}

// The resolved grant allows and denies no command, has no scopes and no application ACL; the
// authority built from it carries the same manifest names in the same order and the same empty
// grant.
TEST(AclData, GrantIsEmptyAndAuthorityTakesBothHalves) {
    shell::ResolvedGrant grant = context::resolved_grant();
    EXPECT_TRUE(grant.allowed_commands.empty());
    EXPECT_TRUE(grant.denied_commands.empty());
    EXPECT_TRUE(grant.command_scopes.empty());
    EXPECT_TRUE(grant.global_scopes.empty());
    EXPECT_FALSE(grant.app_acl);

    auto authority = context::make_command_authority();
    ASSERT_TRUE(authority);
    // Comparing names through keys_of checks which manifests are present and their order, not
    // their contents.
    EXPECT_EQ(keys_of(authority->manifests()), keys_of(context::core_manifests()));
    EXPECT_TRUE(authority->grant().allowed_commands.empty());
    EXPECT_FALSE(authority->grant().app_acl);
}

} // namespace
