#include "src/server_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

namespace {

// A regular file of this user with no other name.
bool is_own_plain_file(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
           status.st_uid == ::geteuid();
}

} // namespace

fs::path log_file_path() {
    // An empty value names no directory; taken as one, it would be wherever
    // the program was started from.
    const char* tmpdir = std::getenv("TMPDIR");
    return fs::path(tmpdir && *tmpdir ? tmpdir : "/tmp") / "tavimor-server.log";
}

shell::Result<std::optional<LogFile>> open_log_file(const fs::path& path) {
    // Opened without following a link, without blocking (a FIFO would wait
    // for a reader forever) and without truncating, so that nothing that is
    // not our own log is changed: a link planted in the shared temporary
    // directory, a hard link to another file, or another user's file.
    shell::UniqueFd out(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!out.valid() || !is_own_plain_file(out.get()))
        return std::optional<LogFile>();
    // It sits in a shared directory and tells what the server does with the
    // user's documents: an older log, made readable to others, is made private
    // before anything new is written to it.
    if (::fchmod(out.get(), 0600) != 0)
        return std::optional<LogFile>();
    // Appending: a writer still holding an older log at its old offset can
    // never leave a hole in this one.
    if (::ftruncate(out.get(), 0) != 0 || ::fcntl(out.get(), F_SETFL, O_APPEND) != 0)
        return std::optional<LogFile>();
    shell::UniqueFd err(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
    if (!err.valid())
        return shell::Error{std::strerror(errno)};
    return std::optional<LogFile>(LogFile{std::move(out), std::move(err)});
}

} // namespace launcher
