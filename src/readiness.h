#pragma once
// Waiting until the server's port accepts connections.

#include <chrono>
#include <cstdint>
#include <functional>

namespace launcher {

inline constexpr std::chrono::milliseconds kPollInterval{150};
inline constexpr std::chrono::seconds kReadinessDeadline{60};

// The clock, the pause and the probe that the wait uses, replaceable in tests.
struct ReadinessProbe {
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<bool()> try_connect;
};

// Tries at once, and again `kPollInterval` after each failed attempt; starts
// no attempt once `deadline` has passed. Returns whether an attempt succeeded;
// the caller goes on either way.
bool wait_until_ready(const ReadinessProbe& probe,
                      std::chrono::steady_clock::duration deadline = kReadinessDeadline);

// One plain TCP connection to 127.0.0.1:port, closed at once without sending
// anything. Any failure counts as not ready, and so does a connection of the
// socket to itself, which the kernel makes when nothing listens on a port it
// also hands out as a local one.
bool try_connect_loopback(std::uint16_t port);

// Whether a connected socket's local and peer addresses are the same.
bool connected_to_itself(int socket);

// The same probe, doing `work` once at the start of the first pause: the next
// attempt still comes no sooner than the pause after the refused one, and no
// later unless the work itself takes longer. Every later pause is the full one.
ReadinessProbe with_work_in_first_pause(ReadinessProbe probe, std::function<void()> work);

// The probe of the real server: the monotonic clock, `try_connect_loopback`,
// and pauses that keep the event loop turning, so that the web engine starts
// its processes for the window while the server starts.
ReadinessProbe loopback_probe(std::uint16_t port);

} // namespace launcher
