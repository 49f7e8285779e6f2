#pragma once
// The signal dispositions the program is started with, and the server's
// process group, which goes with the program however the program ends while
// it still runs code.

#include <signal.h>
#include <sys/types.h>

namespace launcher {

// The signals that a starter set to be ignored (SIGHUP under nohup, say). The
// server keeps ignoring them; every other signal is the default in the server.
class IgnoredSignals {
public:
    IgnoredSignals() { sigemptyset(&set_); }

    // Reads the dispositions as the program got them; call before any library
    // sets one. SIGCHLD is left out: the program takes it back (see
    // `restore_child_signal`), and the server's own children need it too.
    static IgnoredSignals record();

    bool contains(int signal) const { return sigismember(&set_, signal) == 1; }
    void add(int signal) { sigaddset(&set_, signal); }

private:
    sigset_t set_;
};

// Sets SIGCHLD back to its default. Ignored, it has the kernel collect the
// server the moment it ends, and its pid is then free for another process,
// which the window's close would kill.
void restore_child_signal();

// From here on the server's group (see `set_server_group`) is killed when the
// program exits (by exit or quick_exit) and on SIGTERM, SIGINT and SIGHUP, except those that
// arrived ignored. A handled signal then ends the program as it would have by itself, so that its
// exit status still tells the signal.
void end_server_group_with_program(const IgnoredSignals& ignored);

// The process group of the running server; its leader's pid.
void set_server_group(pid_t group);

// Sends SIGKILL to every process of the group; a failure is ignored.
void kill_process_group(pid_t group);

} // namespace launcher
