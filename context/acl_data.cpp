/*
 * Builds the compiled-in access-control data: one `core` manifest whose default set names each
 * group's default set, and one manifest per command group in which every command gets an allow-
 * and a deny- permission, plus the group's own default set. core_manifests walks kGroupManifests
 * and calls group_manifest for each group, which combines permission_suffix, permission and
 * insert_permission. resolved_grant gives an empty grant, and make_command_authority hands both
 * results to a new CommandAuthority. A static_assert checks at compile time that every group's
 * command list is strictly ascending, so no repeated command gets through.
 */
#include "context/acl_data.h"

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace context {
namespace {

using Names = std::span<const std::string_view>;

// One command group's manifest: its commands in byte order and its default
// set in the order it is stored.
struct GroupManifest {
    // Key of this group's manifest in the map core_manifests returns; every name in
    // kGroupManifests differs, so no manifest replaces another.
    std::string_view name;
    // Must be strictly ascending byte by byte; the static_assert below rejects a list that is out
    // of order or has a repeat.
    Names commands;
    // Names of allow- permissions that group_manifest builds from the commands, copied into the
    // default set in this order.
    Names default_set;
};

// The core manifest's default set: one "<group>:default" reference per group, in an order of its
// own rather than key order.
constexpr std::array<std::string_view, 9> kCoreDefault = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// Sorted by bytes, so "app_hide" comes before "app_show"; a name inserted out of place fails the
// build.
constexpr std::array<std::string_view, 16> kAppCommands = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "exit",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "shell_version",
    "supports_multiple_windows",
    "version",
};
// Eight of the sixteen app commands; each entry is "allow-" plus a command with "_" written "-",
// so "shell_version" gives "allow-shell-version".
constexpr std::array<std::string_view, 8> kAppDefault = {
    "allow-version",         "allow-name",
    "allow-shell-version",   "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows",
};

constexpr std::array<std::string_view, 4> kEventCommands = {"emit", "emit_to", "listen",
                                                            "unlisten"};
// All four event commands are in the default set.
constexpr std::array<std::string_view, 4> kEventDefault = {"allow-listen", "allow-unlisten",
                                                           "allow-emit", "allow-emit-to"};

constexpr std::array<std::string_view, 5> kImageCommands = {"from_bytes", "from_path", "new",
                                                            "rgba", "size"};
// Covers all five image commands.
constexpr std::array<std::string_view, 5> kImageDefault = {
    "allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"};

constexpr std::array<std::string_view, 22> kMenuCommands = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
// Covers every one of the 22 menu commands, in an order unlike the command list.
constexpr std::array<std::string_view, 22> kMenuDefault = {
    "allow-new",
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
    "allow-set-icon",
};

constexpr std::array<std::string_view, 8> kPathCommands = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory",
};
// Covers all eight path commands.
constexpr std::array<std::string_view, 8> kPathDefault = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute",
};

constexpr std::array<std::string_view, 1> kResourcesCommands = {"close"};
constexpr std::array<std::string_view, 1> kResourcesDefault = {"allow-close"};

// Like every command list here, these names hold only lowercase letters and "_", so each command
// maps to its own permission suffix.
constexpr std::array<std::string_view, 12> kTrayCommands = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
constexpr std::array<std::string_view, 12> kTrayDefault = {
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-as-template",
    "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click",
};

constexpr std::array<std::string_view, 18> kWebviewCommands = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
// Only four of the eighteen webview commands are allowed by default.
constexpr std::array<std::string_view, 4> kWebviewDefault = {
    "allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
    "allow-internal-toggle-devtools"};

// A size larger than the number of names leaves empty views at the end, which sort below the last
// name, so the static_assert fails; a smaller size does not compile. Adding a command therefore
// means placing it at its byte position and raising the count.
constexpr std::array<std::string_view, 79> kWindowCommands = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_fullscreen_on_monitor",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// 28 of the 79 window commands; the rest are reachable only through their own allow- permissions.
constexpr std::array<std::string_view, 28> kWindowDefault = {
    "allow-get-all-windows",    "allow-scale-factor",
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
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};

// In the order the manifests are built, which is also their key order.
constexpr std::array<GroupManifest, 9> kGroupManifests = {{
    {"core:app", kAppCommands, kAppDefault},
    {"core:event", kEventCommands, kEventDefault},
    {"core:image", kImageCommands, kImageDefault},
    {"core:menu", kMenuCommands, kMenuDefault},
    {"core:path", kPathCommands, kPathDefault},
    {"core:resources", kResourcesCommands, kResourcesDefault},
    {"core:tray", kTrayCommands, kTrayDefault},
    {"core:webview", kWebviewCommands, kWebviewDefault},
    {"core:window", kWindowCommands, kWindowDefault},
}};

// adjacent_find with greater_equal stops at the first pair where a name is not below the next one;
// an empty or one-name span has no pair and passes. For {"a", "b", "b"} it stops at the pair of
// "b"s and the result is false.
constexpr bool strictly_ascending(Names names) {
    return std::adjacent_find(names.begin(), names.end(), std::greater_equal<>()) == names.end();
}
// Checked at compile time, and only for command lists; the default sets are not checked.
static_assert(std::all_of(kGroupManifests.begin(), kGroupManifests.end(),
                          [](const GroupManifest& group) {
                              return strictly_ascending(group.commands);
                          }),
              "each group's commands are listed once, in byte order");

// A command's name as it appears in its permissions: every "_" written "-".
std::string permission_suffix(std::string_view command) {
    // Only underscores change: "remove_at" becomes "remove-at", and "new" stays "new".
    std::string suffix(command);
    for (char& c : suffix) {
        if (c == '_')
            c = '-';
    }
    return suffix;
}

// Every default set gets the identifier "default" and an empty description; members keep their
// stored order, repeats included.
shell::PermissionSet default_set(Names members) {
    shell::PermissionSet set;
    set.identifier = "default";
    set.description = "";
    set.permissions.assign(members.begin(), members.end());
    return set;
}

// Only the identifier and the two command lists are set; description, scope, platforms and version
// keep their defaults.
shell::Permission permission(std::string identifier, std::vector<std::string> allow,
                             std::vector<std::string> deny) {
    shell::Permission permission;
    permission.identifier = std::move(identifier);
    permission.commands_allow = std::move(allow);
    permission.commands_deny = std::move(deny);
    return permission;
}

void insert_permission(shell::Manifest& manifest, shell::Permission permission) {
    // The key is copied out first, since the permission itself, identifier included, is moved into
    // the map.
    std::string key = permission.identifier;
    // insert_or_assign replaces an entry with the same identifier; with the shown data no two
    // identifiers collide, since distinct commands give distinct suffixes and the allow- and deny-
    // prefixes differ.
    manifest.permissions.insert_or_assign(std::move(key), std::move(permission));
}

// For n commands the manifest holds 2n permissions: core:event gives allow-emit, allow-emit-to,
// allow-listen, allow-unlisten and the four matching deny- ones. Permission sets and the scope
// schema stay empty.
shell::Manifest group_manifest(const GroupManifest& group) {
    shell::Manifest manifest;
    manifest.default_set = default_set(group.default_set);
    // The map orders entries by key, so two loops rather than one change nothing in the result;
    // every allow- key sorts before every deny- key.
    for (std::string_view command : group.commands) {
        insert_permission(manifest, permission("allow-" + permission_suffix(command),
                                               {std::string(command)}, {}));
    }
    for (std::string_view command : group.commands) {
        insert_permission(
            manifest, permission("deny-" + permission_suffix(command), {}, {std::string(command)}));
    }
    return manifest;
}

} // namespace

// Ten entries: "core" sorts first because it is a prefix of every "core:..." name, then the nine
// groups follow.
shell::ManifestMap core_manifests() {
    shell::ManifestMap manifests;
    shell::Manifest core;
    // The core manifest has a default set and nothing else.
    core.default_set = default_set(kCoreDefault);
    manifests.insert_or_assign("core", std::move(core));
    for (const GroupManifest& group : kGroupManifests)
        manifests.insert_or_assign(std::string(group.name), group_manifest(group));
    return manifests;
}

// Value-initialised: every map is empty and app_acl keeps its default of false.
shell::ResolvedGrant resolved_grant() {
    return shell::ResolvedGrant{};
}

// Builds fresh manifests on each call; nothing is shared between two authorities.
std::unique_ptr<shell::CommandAuthority> make_command_authority() {
    return std::make_unique<shell::CommandAuthority>(core_manifests(), resolved_grant());
}

} // namespace context
