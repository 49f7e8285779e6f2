#pragma once
// How the server ended, read without collecting it.

#include <sys/types.h>

#include <optional>
#include <string>

namespace launcher {

// "exit status N" or "signal N (name)" when the server has ended with a
// failure. No value while it runs, and none when it ended with status 0: it
// may have handed its work to a process of its own. The server is left
// uncollected, so its pid stays taken until the program ends.
std::optional<std::string> server_failure(pid_t pid);

} // namespace launcher
