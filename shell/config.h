/*
 * Plain aggregates that hold the settings, all nested under Config: the application's windows and
 * security rules, the build steps, the bundle options for each platform, and raw settings for each
 * plug-in. Every field's default is written in place, so a default-constructed Config is already a
 * complete value, with no construction order to keep.
 */
#pragma once
// The shell's settings as an application compiles them in. An absent optional
// setting is distinct from an empty text or list.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    // Used when the application gives no size: a window is 800 by 600 by default.
    double width = 800;
    double height = 600;
};

struct AssetProtocolConfig {
    bool enable = false;
    std::vector<std::string> scope; // allowed paths
};

enum class BridgePattern { Brownfield, Isolation };

struct SecurityConfig {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    bool dangerous_disable_asset_csp_modification = false;
    AssetProtocolConfig asset_protocol;
    // Brownfield is the default of the two patterns.
    BridgePattern pattern = BridgePattern::Brownfield;
    std::vector<std::string> capabilities;
    // An absent map and an empty map are different settings here.
    std::optional<std::map<std::string, std::string>> headers;
};

struct TrayIconConfig {
    std::string icon_path;
};

struct AppConfig {
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    std::optional<TrayIconConfig> tray_icon;
    bool macos_private_api = false;
    bool with_global_script_object = false;
    bool enable_gtk_app_id = false;
    std::optional<std::string> app_dirs_override;
};

struct BuildConfig {
    std::optional<std::string> frontend_dist; // a folder, not a remote address
    std::optional<std::string> dev_url;
    std::optional<std::string> runner;
    std::optional<std::string> before_dev_command;
    std::optional<std::string> before_build_command;
    std::optional<std::string> before_bundle_command;
    std::optional<std::vector<std::string>> features;
    std::vector<std::string> additional_watch_folders;
};

struct RpmConfig {
    // Release and epoch are kept as text, "1" and "0" by default.
    std::string release = "1";
    std::string epoch = "0";
    std::optional<std::vector<std::string>> depends;
    std::optional<std::string> compression;
};

struct MacOsConfig {
    // Optional yet set by default, so only an explicit nullopt removes it; the iOS minimum below
    // is a plain string and always has a value.
    std::optional<std::string> minimum_system_version = std::string("10.13");
    std::optional<std::string> signing_identity;
    // The only flag in these settings that defaults to true.
    bool hardened_runtime = true;
};

struct IosConfig {
    std::string minimum_system_version = "14.0";
    std::optional<std::string> development_team;
};

struct BundleConfig {
    bool active = false;
    std::optional<std::vector<std::string>> targets; // absent: every format
    std::vector<std::string> icon;
    std::optional<std::string> publisher;
    std::optional<std::string> homepage;
    std::optional<std::string> license;
    std::optional<std::string> license_file;
    std::optional<std::string> category;
    std::optional<std::string> short_description;
    std::optional<std::string> long_description;
    std::optional<std::string> copyright;
    std::optional<std::vector<std::string>> resources;
    std::optional<std::vector<std::string>> file_associations;
    std::optional<std::vector<std::string>> external_bin;
    bool use_local_tools_dir = false;
    bool create_updater_artifacts = false;
    RpmConfig rpm;
    MacOsConfig macos;
    IosConfig ios;
};

struct Config {
    std::optional<std::string> product_name;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> version;
    // The only name that is not optional, though it may still be empty.
    std::string identifier;
    AppConfig app;
    BuildConfig build;
    BundleConfig bundle;
    // The JSON is held as text and not parsed here.
    std::map<std::string, std::string> plugins; // plug-in name to JSON text
};

} // namespace shell
