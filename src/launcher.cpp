#include "src/launcher.h"

#include "shell/unique_fd.h"
#include "shell/url.h"
#include "shell/web_context.h"
#include "src/fatal.h"
#include "src/readiness.h"
#include "src/server_launch.h"
#include "src/server_process.h"
#include "src/server_spawn.h"
#include "src/server_status.h"
#include "src/signals.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace launcher {
namespace fs = std::filesystem;

std::uint16_t pick_free_port() {
    shell::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!listener.valid() ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0)
        fatal("could not bind to find a free port", describe_errno(errno));
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fatal("could not read local addr", describe_errno(errno));
    return ntohs(address.sin_port);
}

namespace {

struct StartedServer {
    std::uint16_t port = 0;
    pid_t pid = -1;
    std::optional<fs::path> log; // where its output goes, when anywhere
};

// Starts the server and hands it to ServerProcess; every failure is fatal.
StartedServer start_server(shell::App& app) {
    auto resource_dir = app.resource_dir();
    if (!resource_dir)
        fatal("resource_dir should resolve in a bundled app", resource_dir.error().description);
    const ServerPaths paths = server_paths(resource_dir.value());

    const std::uint16_t port = pick_free_port();

    auto data_dir = app.app_data_dir();
    if (!data_dir)
        fatal("app_data_dir should resolve in a bundled app", data_dir.error().description);
    std::error_code error;
    fs::create_directories(data_dir.value(), error);
    if (error || !fs::is_directory(data_dir.value(), error))
        fatal("failed to create app data directory",
              error ? error.message() : "a file is in the way");

    const fs::path log_path = log_file_path();
    auto log = open_log_file(log_path);
    if (!log)
        fatal("failed to clone log file handle", log.error().description);

    const ServerCommand command{
        .program = paths.node,
        .argument = paths.entry_script.string(),
        .working_dir = paths.server_dir,
        .environment = apply_environment_edits(
            current_environment(), server_environment_edits(paths, data_dir.value(), port)),
        .log = log.value() ? &*log.value() : nullptr,
        .ignored = app.state<IgnoredSignals>(),
    };
    auto child = spawn_server(command);
    if (!child)
        fatal("failed to launch the bundled Tavimor server", child.error().description);

    set_server_group(child.value().pid);
    app.state<ServerProcess>().store(child.value());
    return {port, child.value().pid, log.value() ? std::optional(log_path) : std::nullopt};
}

// The probe of the server's port that also watches the server: one that ended
// with a failure before it answered is a set-up failure, not a minute's wait.
ReadinessProbe watching_server(ReadinessProbe probe, const StartedServer& server) {
    probe.try_connect = [connect = std::move(probe.try_connect), server] {
        if (connect())
            return true;
        if (auto failure = server_failure(server.pid)) {
            if (server.log)
                *failure += "; its output is in " + server.log->string();
            fatal("the bundled Tavimor server ended before it accepted a connection", *failure);
        }
        return false;
    };
    return probe;
}

} // namespace

std::optional<shell::Error> launch_server_and_window(shell::App& app) {
    const StartedServer server = start_server(app);
    const std::uint16_t port = server.port;

    // No window exists until the wait ends; a server that never answers still
    // gets its window after the deadline. The pauses keep the event loop
    // turning (this step, running inside it, is not dispatched again), so the
    // web engine that the first pause starts for the window gets ready while
    // the server starts.
    wait_until_ready(with_work_in_first_pause(watching_server(loopback_probe(port), server),
                                              [&app] { shell::prewarm_webview(app); }));

    auto url = shell::Url::parse("http://127.0.0.1:" + std::to_string(port) + "/");
    if (!url)
        fatal("valid server URL", url.error().description);

    auto window = shell::WebviewWindowBuilder(app, "main", std::move(url).value())
                      .title("Tavimor")
                      .inner_size(1280, 860)
                      .min_inner_size(900, 600)
                      .build();
    if (!window)
        return window.error();

    window.value().on_window_event(stop_server_on_destroy(app));
    return std::nullopt;
}

void stop_server_on_destroy::operator()(const shell::WindowEvent& event) const {
    if (!std::holds_alternative<shell::window_event::Destroyed>(event))
        return;
    // The server goes with the processes it started. Its exit status is never
    // collected, so its pid, and with it the group, stays its own; a failed
    // signal is ignored.
    app_.state<ServerProcess>().take_and_stop(
        [](ChildProcess child) { kill_process_group(child.pid); });
}

} // namespace launcher
