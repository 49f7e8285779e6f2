#pragma once
// The path resolver: where the application's resources and per-user data live.

#include "shell/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// What the derivations read from the process and the system, gathered in one
// place so that they can be computed for any environment.
struct PathEnvironment {
    std::optional<std::filesystem::path> executable; // links resolved; absent when unknown
    std::optional<std::string> appdir;               // APPDIR
    std::optional<std::string> xdg_data_home;        // XDG_DATA_HOME
    std::optional<std::string> home;                 // HOME
    std::optional<std::string> passwd_home;          // home of the user's password entry
};

PathEnvironment current_path_environment();

// ../lib/<product> beside the executable when that exists (canonical), else
// $APPDIR/usr/lib/<product> when APPDIR is set, else /usr/lib/<product>.
Result<std::filesystem::path> resource_dir_for(const PathEnvironment& env,
                                               std::string_view product_name);

// The XDG data directory joined with the application identifier.
Result<std::filesystem::path> data_dir_for(const PathEnvironment& env, std::string_view identifier);

} // namespace shell
