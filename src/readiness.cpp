/*
 * Polls a loopback TCP port until it accepts a connection or a deadline passes. `wait_until_ready`
 * drives any `ReadinessProbe`, reading its clock, attempting, and pausing between failures.
 * `loopback_probe` builds the real probe, `try_connect_loopback` rejects self-connections through
 * `connected_to_itself`, and `with_work_in_first_pause` wraps a probe's pause so that extra work
 * fills the first one.
 */
#include "src/readiness.h"

#include "shell/event_loop.h"
#include "shell/unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

namespace launcher {

bool wait_until_ready(const ReadinessProbe& probe, std::chrono::steady_clock::duration deadline) {
    const auto until = probe.now() + deadline;
    // The deadline is checked only before an attempt, so an attempt begun just before `until`
    // still counts if it succeeds.
    while (probe.now() < until) {
        if (probe.try_connect())
            return true;
        probe.sleep(kPollInterval);
    }
    return false;
}

bool try_connect_loopback(std::uint16_t port) {
    shell::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    return !connected_to_itself(socket.get());
}

bool connected_to_itself(int socket) {
    sockaddr_storage local{}, peer{};
    socklen_t local_length = sizeof local, peer_length = sizeof peer;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0)
        return true; // what cannot be told apart from one is no answer of a server
    return local_length == peer_length && std::memcmp(&local, &peer, local_length) == 0;
}

ReadinessProbe with_work_in_first_pause(ReadinessProbe probe, std::function<void()> work) {
    probe.sleep = [pause = std::move(probe.sleep), now = probe.now, work = std::move(work),
                   done = false](std::chrono::milliseconds interval) mutable {
        // The first call sees false and sets it, so only that one runs the work.
        if (std::exchange(done, true)) {
            pause(interval);
            return;
        }
        const auto start = now();
        work();
        // Rounded down, so that the work and the rest of the pause together
        // are never shorter than the pause.
        const auto spent = std::chrono::floor<std::chrono::milliseconds>(now() - start);
        // Work of a full pause or longer leaves no pause at all.
        if (spent < interval)
            pause(interval - spent);
    };
    return probe;
}

ReadinessProbe loopback_probe(std::uint16_t port) {
    return ReadinessProbe{
        .now = std::chrono::steady_clock::now,
        .sleep = shell::run_events_for,
        .try_connect = [port] { return try_connect_loopback(port); },
    };
}

} // namespace launcher
