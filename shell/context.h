#pragma once
// The record the shell is started with: everything the application compiles in.

#include "shell/assets.h"
#include "shell/command_authority.h"
#include "shell/config.h"
#include "shell/semver.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string package_name;
};

// 8-bit RGBA, not premultiplied, rows top to bottom; the bytes are compiled-in data.
struct Icon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct ApplicationContext {
    Config config;
    PackageInfo package_info;
    std::optional<std::vector<std::uint8_t>> app_icon;
    std::optional<Icon> default_window_icon;
    std::unique_ptr<CommandAuthority> authority;
    std::unique_ptr<Assets> assets;
    std::optional<std::vector<std::string>> plugin_page_scripts;
};

} // namespace shell
