#include "shell/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace shell {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> passwd_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

} // namespace

PathEnvironment current_path_environment() {
    PathEnvironment env;
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error)
        env.executable = exe;
    env.appdir = env_var("APPDIR");
    env.xdg_data_home = env_var("XDG_DATA_HOME");
    env.home = env_var("HOME");
    if (!env.home || env.home->empty())
        env.passwd_home = passwd_home();
    return env;
}

Result<fs::path> resource_dir_for(const PathEnvironment& env, std::string_view product_name) {
    if (!env.executable)
        return Error{"the path of the running executable cannot be found"};
    const fs::path beside = env.executable->parent_path() / "../lib" / product_name;
    std::error_code error;
    fs::path canonical = fs::canonical(beside, error);
    if (!error && fs::is_directory(canonical, error))
        return canonical;
    if (env.appdir)
        return fs::path(*env.appdir) / "usr/lib" / product_name;
    return fs::path("/usr/lib") / product_name;
}

Result<fs::path> data_dir_for(const PathEnvironment& env, std::string_view identifier) {
    if (env.xdg_data_home && fs::path(*env.xdg_data_home).is_absolute())
        return fs::path(*env.xdg_data_home) / identifier;
    std::optional<std::string> home;
    if (env.home && !env.home->empty())
        home = env.home;
    else
        home = env.passwd_home;
    if (!home)
        return Error{"no home directory: HOME is unset or empty and the user has no entry in "
                     "the password database"};
    return fs::path(*home) / ".local/share" / identifier;
}

} // namespace shell
