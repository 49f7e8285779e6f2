#pragma once
// What the bundled server is started with: its paths, environment and log file.

#include "shell/result.h"
#include "shell/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace launcher {

struct ServerPaths {
    std::filesystem::path root;         // resources
    std::filesystem::path node;         // the runtime that is started
    std::filesystem::path entry_script; // its one argument
    std::filesystem::path server_dir;   // its working directory
    std::filesystem::path audiveris;
    std::filesystem::path pdftoppm;
    std::filesystem::path python;
    std::filesystem::path poppler_lib;
};

ServerPaths server_paths(const std::filesystem::path& resource_dir);

// One edit of the server's environment; no value removes the variable.
struct EnvEdit {
    std::string name;
    std::optional<std::string> value;
};

// The edits in the order they are applied; every other variable is inherited.
std::vector<EnvEdit> server_environment_edits(const ServerPaths& paths,
                                              const std::filesystem::path& data_dir,
                                              std::uint16_t port);

// Applies `edits` to `environment`, a list of NAME=VALUE entries.
std::vector<std::string> apply_environment_edits(std::vector<std::string> environment,
                                                 const std::vector<EnvEdit>& edits);

// The process's own environment as NAME=VALUE entries.
std::vector<std::string> current_environment();

// "tavimor-server.log" in TMPDIR, or in /tmp when TMPDIR is unset or empty.
std::filesystem::path log_file_path();

// The server's standard output and standard error: two descriptors on one open
// file description, so that neither stream overwrites the other.
struct LogFile {
    shell::UniqueFd out;
    shell::UniqueFd err;
};

// Opens (creates or truncates) the log, readable by its owner alone. No value
// when it cannot be opened, which is not an error: the server's output is then
// discarded. An error when the descriptor cannot be duplicated.
shell::Result<std::optional<LogFile>> open_log_file(const std::filesystem::path& path);

} // namespace launcher
