#pragma once
// The one record that the start-up step and the window listener share.

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <utility>

namespace launcher {

// The running local server. It owns no pipes: its standard streams are the
// null device and the log file, so the process id is all there is to hold.
struct ChildProcess {
    pid_t pid = -1;
};

// A lock-guarded slot: empty, or the one running server.
class ServerProcess {
public:
    // Fills the slot. A child already there is let go without a signal or a wait.
    void store(ChildProcess child) {
        std::lock_guard lock(mutex_);
        child_ = child;
    }

    // Empties the slot and calls `stop` with the child that was there, if any,
    // under the lock.
    template <typename Stop> void take_and_stop(Stop&& stop) {
        std::lock_guard lock(mutex_);
        std::optional<ChildProcess> child = std::exchange(child_, std::nullopt);
        if (child)
            stop(*child);
    }

private:
    std::mutex mutex_;
    std::optional<ChildProcess> child_;
};

} // namespace launcher
