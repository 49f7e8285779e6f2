/*
 * Reads the server's end with `waitid` and WNOWAIT, which leaves it uncollected.
 */
#include "src/server_status.h"

#include <sys/wait.h>

#include <cstring>

namespace launcher {

std::optional<std::string> server_failure(pid_t pid) {
    siginfo_t info{};
    // Under WNOHANG a child that still runs leaves `si_pid` at zero, which counts as no answer.
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
        return std::nullopt;
    if (info.si_code == CLD_EXITED)
        return info.si_status == 0
                   ? std::nullopt
                   : std::optional<std::string>("exit status " + std::to_string(info.si_status));
    return "signal " + std::to_string(info.si_status) + " (" + ::strsignal(info.si_status) + ")";
}

} // namespace launcher
