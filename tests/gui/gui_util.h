/*
 * Helpers let windowed tests wait on the GLib main loop while it keeps dispatching. spin_until
 * iterates the default context until a predicate holds or a deadline passes, and eval_json and
 * NodeServer::wait_ready are both built on it. eval_json keeps its callback state on its own stack
 * and waits through spin_until for the callback to set it. free_port and port_accepts probe
 * loopback TCP ports. NodeServer launches a node fixture on a chosen port and kills and reaps it
 * when destroyed.
 */
#pragma once
// Small helpers for tests that drive real GTK windows and WebKitGTK webviews.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// NodeServer copies this whole inherited environment into the child, after its own entries.
extern char** environ;

namespace gui_test {

// Runs the main loop until `done` holds or `timeout` has passed; returns `done()`.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // A non-blocking iteration returns false when nothing was dispatched. The short sleep
        // keeps polling `done` from spinning the CPU.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    // `done` is evaluated once more, so the result reflects the final state even when the deadline
    // ended the wait.
    return done();
}

// Runs a script in the webview and returns its result as JSON text.
inline std::optional<std::string> eval_json(WebKitWebView* view, const std::string& script) {
    struct Call {
        bool done = false;
        std::optional<std::string> json;
    } call;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* call = static_cast<Call*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                char* text = jsc_value_to_json(value, 0);
                // A null from jsc_value_to_json is reported as the text "undefined". A failed
                // evaluation leaves json empty, so the caller gets nullopt.
                call->json = text ? text : "undefined";
                g_free(text);
                g_object_unref(value);
            } else {
                g_error_free(error);
            }
            call->done = true;
        },
        &call);
    spin_until([&] { return call.done; });
    return call.json;
}

// Binding to port 0 lets the kernel pick an unused loopback port, which getsockname reads back.
// The socket is closed before returning, so the port is free only at that moment and could be
// taken again.
inline std::uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// True only when a TCP connect to the loopback port succeeds, that is, when something is listening
// there.
inline bool port_accepts(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A node fixture server from tests/fixtures, run on its own port for one test.
class NodeServer {
public:
    // `script` is relative to tests/fixtures; `env` adds NAME=VALUE entries.
    NodeServer(const std::string& script, std::uint16_t port, std::vector<std::string> env = {})
        : port_(port) {
        std::string path = std::string(TAVIMOR_SOURCE_DIR) + "/tests/fixtures/" + script;
        std::vector<std::string> entries = std::move(env);
        // The caller's entries and PORT come first, ahead of the inherited environment copied
        // below.
        entries.push_back("PORT=" + std::to_string(port));
        for (char** e = environ; *e; ++e)
            entries.emplace_back(*e);
        std::vector<char*> envp;
        // envp points into the strings held by `entries`. Both are locals that live until
        // posix_spawnp has been called.
        for (auto& e : entries)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char node[] = "node";
        std::vector<char*> argv{node, path.data(), nullptr};
        // "node" is searched for on PATH, and the script path is its only argument.
        posix_spawnp(&pid_, "node", nullptr, nullptr, argv.data(), envp.data());
    }
    ~NodeServer() {
        if (pid_ > 0) {
            // SIGKILL ends the server without waiting for it to shut down. waitpid then reaps it
            // so no zombie is left.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Copying is disabled so that exactly one object kills and reaps the child.
    NodeServer(const NodeServer&) = delete;
    NodeServer& operator=(const NodeServer&) = delete;

    bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        // The server counts as ready once its port accepts a connection.
        return spin_until([&] { return port_accepts(port_); }, timeout);
    }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    pid_t pid_ = -1;
};

} // namespace gui_test
