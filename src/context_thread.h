#pragma once
// Builds the application context on a thread of its own with a large stack.

#include "shell/context.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace launcher {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct ThreadOutcome {
    std::optional<std::string> start_error;           // the thread could not be started
    std::optional<shell::ApplicationContext> context; // absent when the body failed
};

using ContextBuild = shell::ApplicationContext (*)(std::unique_ptr<shell::Assets> assets);

// Runs `build` with the asset table on a new thread named for its task and
// waits for it. A failure of the body is reported on standard error where it
// happens.
ThreadOutcome build_on_context_thread(std::unique_ptr<shell::Assets> assets, ContextBuild build,
                                      std::size_t stack_size = kContextThreadStack);

} // namespace launcher
