#pragma once
// The start-up step: start the bundled server, wait for it, open the main window
// on it; and the listener that stops the server with that window.

#include "shell/app.h"
#include "shell/window.h"

#include <cstdint>
#include <optional>

namespace launcher {

// A port of 127.0.0.1 that was free a moment ago; nothing holds it afterwards.
std::uint16_t pick_free_port();

// The shell's start-up step. Every failure before the window is fatal; a window
// that cannot be built is returned to the shell.
std::optional<shell::Error> launch_server_and_window(shell::App& app);

// Kills the server when the main window is destroyed; ignores every other event.
class stop_server_on_destroy {
public:
    explicit stop_server_on_destroy(shell::App app) : app_(std::move(app)) {}
    void operator()(const shell::WindowEvent& event) const;

private:
    shell::App app_;
};

} // namespace launcher
