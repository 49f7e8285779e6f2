#include "src/server_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

extern char** environ;

namespace launcher {
namespace fs = std::filesystem;

ServerPaths server_paths(const fs::path& resource_dir) {
    const fs::path root = resource_dir / "resources";
    return ServerPaths{
        .root = root,
        .node = root / "node" / "node",
        .entry_script = root / "app" / "server" / "index.js",
        .server_dir = root / "app" / "server",
        .audiveris = root / "audiveris" / "bin/Audiveris",
        .pdftoppm = root / "poppler" / "bin" / "pdftoppm",
        .python = root / "python" / "bin/python3",
        .poppler_lib = root / "poppler" / "lib",
    };
}

std::vector<EnvEdit> server_environment_edits(const ServerPaths& paths, const fs::path& data_dir,
                                              std::uint16_t port) {
    return {
        {"DATA_DIR", data_dir.string()},
        {"PYTHONHOME", std::nullopt},
        {"PYTHONPATH", std::nullopt},
        {"PORT", std::to_string(port)},
        {"NODE_BIN", paths.node.string()},
        {"AUDIVERIS_BIN", paths.audiveris.string()},
        {"PDFTOPPM_BIN", paths.pdftoppm.string()},
        {"PYTHON_BIN", paths.python.string()},
        // Replaces any inherited value: the bundled poppler must not mix with the system's.
        {"LD_LIBRARY_PATH", paths.poppler_lib.string()},
    };
}

std::vector<std::string> apply_environment_edits(std::vector<std::string> environment,
                                                 const std::vector<EnvEdit>& edits) {
    for (const EnvEdit& edit : edits) {
        const std::string prefix = edit.name + "=";
        std::erase_if(environment, [&](const std::string& entry) {
            return entry.compare(0, prefix.size(), prefix) == 0;
        });
        if (edit.value)
            environment.push_back(prefix + *edit.value);
    }
    return environment;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry)
        environment.emplace_back(*entry);
    return environment;
}

fs::path log_file_path() {
    const char* tmpdir = std::getenv("TMPDIR");
    return fs::path(tmpdir ? tmpdir : "/tmp") / "tavimor-server.log";
}

shell::Result<std::optional<LogFile>> open_log_file(const fs::path& path) {
    // O_NOFOLLOW: the shared temporary directory may hold a link planted by
    // another user; the program must not truncate what it points to.
    shell::UniqueFd out(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!out.valid())
        return std::optional<LogFile>();
    shell::UniqueFd err(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
    if (!err.valid())
        return shell::Error{std::strerror(errno)};
    return std::optional<LogFile>(LogFile{std::move(out), std::move(err)});
}

namespace {

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

std::vector<char*> null_terminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

shell::Result<ChildProcess> spawn_server(const ServerCommand& command) {
    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (command.log) {
        posix_spawn_file_actions_adddup2(&files.actions, command.log->out.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&files.actions, command.log->err.get(), STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Only the three standard streams reach the server, whatever descriptors
    // the toolkit's threads hold open without close-on-exec at this moment.
    posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1);
    posix_spawn_file_actions_addchdir_np(&files.actions, command.working_dir.c_str());

    // The server starts with default signal handling and nothing blocked,
    // whatever the toolkit did to this process's signals.
    SpawnAttributes attributes;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes.attributes, &all);
    posix_spawnattr_setsigmask(&attributes.attributes, &none);
    posix_spawnattr_setflags(&attributes.attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The program is named by an absolute path: the child changes its working
    // directory before the program is looked up.
    std::error_code error;
    fs::path program = fs::absolute(command.program, error);
    if (error)
        return shell::Error{error.message()};
    std::vector<std::string> arguments{program.string(), command.argument};
    std::vector<std::string> environment = command.environment;
    std::vector<char*> argv = null_terminated(arguments);
    std::vector<char*> envp = null_terminated(environment);

    pid_t pid = -1;
    const int status = posix_spawn(&pid, program.c_str(), &files.actions, &attributes.attributes,
                                   argv.data(), envp.data());
    if (status != 0)
        return shell::Error{std::string(std::strerror(status)) + " (" + program.string() + ")"};
    return ChildProcess{pid};
}

} // namespace launcher
