#pragma once
// Starting the server process.

#include "shell/result.h"
#include "src/server_process.h"
#include "src/signals.h"

#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

struct LogFile;

struct ServerCommand {
    std::filesystem::path program;
    std::string argument;
    std::filesystem::path working_dir;
    std::vector<std::string> environment;
    const LogFile* log = nullptr; // standard output and error; null device when absent
    IgnoredSignals ignored;       // stay ignored in the server; every other signal is reset
};

// Starts the server as the leader of a process group of its own, so that the
// processes it starts can be signalled with it. The error describes why it
// could not be started.
shell::Result<ChildProcess> spawn_server(const ServerCommand& command);

} // namespace launcher
