#include "src/signals.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace launcher {
namespace {

// Read by the signal handlers, so a lock-free atomic: 0 while no server runs.
std::atomic<pid_t> server_group{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

void kill_server_group() {
    if (const pid_t group = server_group.load())
        kill_process_group(group);
}

// Async-signal-safe: a kill, a sigaction and a raise. The signal is blocked
// while its handler runs, so the raised one arrives, with the default
// disposition, as soon as the handler returns.
void on_termination_signal(int signal) {
    const int saved_errno = errno;
    kill_server_group();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(signal, &default_action, nullptr);
    ::raise(signal);
    errno = saved_errno;
}

} // namespace

IgnoredSignals IgnoredSignals::record() {
    IgnoredSignals ignored;
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current {};
        if (signal != SIGCHLD && ::sigaction(signal, nullptr, &current) == 0 &&
            current.sa_handler == SIG_IGN)
            ignored.add(signal);
    }
    return ignored;
}

void restore_child_signal() {
    ::signal(SIGCHLD, SIG_DFL);
}

void end_server_group_with_program(const IgnoredSignals& ignored) {
    std::atexit(kill_server_group);
    std::at_quick_exit(kill_server_group); // the shell's end on a lost display
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    for (int signal : kTerminationSignals) {
        if (!ignored.contains(signal))
            ::sigaction(signal, &action, nullptr);
    }
}

void set_server_group(pid_t group) {
    server_group.store(group);
}

void kill_process_group(pid_t group) {
    if (group > 0)
        ::kill(-group, SIGKILL);
}

} // namespace launcher
