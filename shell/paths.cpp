/*
 * Resolves where the application's resources and per-user data directories live.
 * current_path_environment gathers the executable's path, the working directory, the environment
 * variables and, only when HOME is unset or empty, the password-database home into a
 * PathEnvironment. The derivation functions read nothing but that struct, so they give the same
 * answer for any environment passed in. absolute_in and xdg_base_dir are shared by them, and each
 * failure comes back as an Error rather than a guessed path.
 */
#include "shell/paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace shell {
namespace fs = std::filesystem;

namespace {

// An unset variable gives nullopt and a set but empty one an empty string; HOME and APPDIR treat
// empty as unset, and an empty XDG variable fails the absolute test and falls back.
std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

Result<fs::path> absolute_in(const PathEnvironment& env, const fs::path& path) {
    if (path.is_absolute())
        return path;
    if (!env.working_dir)
        return Error{"the working directory cannot be found, so \"" + path.string() +
                     "\" names no place"};
    return *env.working_dir / path;
}

// An XDG base directory: its variable when that holds an absolute path (a
// relative one is ignored), else `fallback` under the home directory.
Result<fs::path> xdg_base_dir(const PathEnvironment& env, const std::optional<std::string>& value,
                              const char* fallback) {
    if (value && fs::path(*value).is_absolute())
        return fs::path(*value);
    std::optional<std::string> home;
    // An empty HOME counts as unset; a relative HOME is made absolute against the working
    // directory below.
    if (env.home && !env.home->empty())
        home = env.home;
    else
        home = env.passwd_home;
    if (!home)
        return Error{"no home directory: HOME is unset or empty and the user has no entry in "
                     "the password database"};
    return absolute_in(env, fs::path(*home) / fallback);
}

} // namespace

std::optional<std::string> passwd_home(const PasswdLookup& lookup) {
    // sysconf may return -1 when it has no suggestion, so 1024 is the starting size then; on
    // ERANGE the buffer doubles through 2048, 4096 and on up to 1048576, and an ERANGE at that
    // size returns nullopt.
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? std::size_t(suggested) : 1024;
    // A generous bound, so that a lookup that keeps asking for more ends.
    constexpr std::size_t kLargest = 1 << 20;
    for (;;) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && size < kLargest) {
            size *= 2;
            continue;
        }
        if (error != 0 || !found || !found->pw_dir)
            return std::nullopt;
        return std::string(found->pw_dir);
    }
}

PathEnvironment current_path_environment() {
    PathEnvironment env;
    std::error_code error;
    // A Linux procfs link; on failure the executable stays absent and resource_dir_for reports an
    // error. Each call taking `error` resets it, so the one variable serves both calls.
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error)
        env.executable = exe;
    fs::path cwd = fs::current_path(error);
    if (!error)
        env.working_dir = cwd;
    env.appdir = env_var("APPDIR");
    env.xdg_data_home = env_var("XDG_DATA_HOME");
    env.xdg_cache_home = env_var("XDG_CACHE_HOME");
    env.home = env_var("HOME");
    if (!env.home || env.home->empty()) {
        env.passwd_home =
            passwd_home([](passwd* entry, char* buffer, std::size_t size, passwd** found) {
                return getpwuid_r(getuid(), entry, buffer, size, found);
            });
    }
    return env;
}

Result<fs::path> resource_dir_for(const PathEnvironment& env, std::string_view product_name) {
    if (!env.executable)
        return Error{"the path of the running executable cannot be found"};
    // For example /opt/app/bin/prog gives /opt/app/bin/../lib/<product>, canonicalised to
    // /opt/app/lib/<product>; canonical fails when the path does not exist, which moves on to
    // APPDIR.
    const fs::path beside = env.executable->parent_path() / "../lib" / product_name;
    std::error_code error;
    fs::path canonical = fs::canonical(beside, error);
    if (!error && fs::is_directory(canonical, error))
        return canonical;
    // An empty APPDIR names no directory.
    if (env.appdir && !env.appdir->empty())
        return absolute_in(env, fs::path(*env.appdir) / "usr/lib" / product_name);
    return fs::path("/usr/lib") / product_name;
}

Result<fs::path> data_dir_for(const PathEnvironment& env, std::string_view identifier) {
    auto base = xdg_base_dir(env, env.xdg_data_home, ".local/share");
    if (!base)
        return base.error();
    return base.value() / identifier;
}

Result<WebStorageDirs> web_storage_dirs_for(const PathEnvironment& env,
                                            std::string_view program_name) {
    auto data = xdg_base_dir(env, env.xdg_data_home, ".local/share");
    if (!data)
        return data.error();
    auto cache = xdg_base_dir(env, env.xdg_cache_home, ".cache");
    if (!cache)
        return cache.error();
    return WebStorageDirs{data.value() / program_name, cache.value() / program_name};
}

} // namespace shell
