#include "src/readiness.h"

#include "shell/unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>
#include <utility>

namespace launcher {

bool wait_until_ready(const ReadinessProbe& probe, std::chrono::steady_clock::duration deadline) {
    const auto until = probe.now() + deadline;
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
    return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
           0;
}

ReadinessProbe with_work_in_first_pause(ReadinessProbe probe, std::function<void()> work) {
    probe.sleep = [pause = std::move(probe.sleep), now = probe.now, work = std::move(work),
                   done = false](std::chrono::milliseconds interval) mutable {
        const auto start = now();
        if (!std::exchange(done, true))
            work();
        const auto spent = std::chrono::ceil<std::chrono::milliseconds>(now() - start);
        if (spent < interval)
            pause(interval - spent);
    };
    return probe;
}

ReadinessProbe loopback_probe(std::uint16_t port) {
    return ReadinessProbe{
        .now = std::chrono::steady_clock::now,
        .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
        .try_connect = [port] { return try_connect_loopback(port); },
    };
}

} // namespace launcher
