#pragma once
// The path resolver: where the application's resources and per-user data live.

#include "shell/result.h"

#include <pwd.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// What the derivations read from the process and the system, gathered in one
// place so that they can be computed for any environment.
struct PathEnvironment {
    std::optional<std::filesystem::path> executable;  // links resolved; absent when unknown
    std::optional<std::filesystem::path> working_dir; // absent when unknown
    std::optional<std::string> appdir;                // APPDIR
    std::optional<std::string> xdg_data_home;         // XDG_DATA_HOME
    std::optional<std::string> xdg_cache_home;        // XDG_CACHE_HOME
    std::optional<std::string> home;                  // HOME
    std::optional<std::string> passwd_home;           // home of the user's password entry
};

PathEnvironment current_path_environment();

// The home directory of the user's password entry, looked up with `lookup`
// (getpwuid_r for the user, in the program) in a buffer that grows until the
// entry fits.
using PasswdLookup =
    std::function<int(passwd* entry, char* buffer, std::size_t size, passwd** found)>;
std::optional<std::string> passwd_home(const PasswdLookup& lookup);

// Every path below is absolute: a relative value from the environment is taken
// against the working directory.

// ../lib/<product> beside the executable when that exists (canonical), else
// $APPDIR/usr/lib/<product> when APPDIR is set and not empty, else
// /usr/lib/<product>.
Result<std::filesystem::path> resource_dir_for(const PathEnvironment& env,
                                               std::string_view product_name);

// The XDG data directory joined with the application identifier.
Result<std::filesystem::path> data_dir_for(const PathEnvironment& env, std::string_view identifier);

// Where the web engine keeps a program's website data and cache: its name
// under the XDG data and cache directories.
struct WebStorageDirs {
    std::filesystem::path data;
    std::filesystem::path cache;
};
Result<WebStorageDirs> web_storage_dirs_for(const PathEnvironment& env,
                                            std::string_view program_name);

} // namespace shell
