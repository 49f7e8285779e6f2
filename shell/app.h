#pragma once
// The application: shared state keyed by type, a one-time start-up step, the
// path resolver, and the run call that owns the event loop.

#include "shell/context.h"
#include "shell/result.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>
#include <typeinfo>

namespace shell {

namespace detail {
struct AppCore;
}

// A cheap, copyable handle of the running application.
class App {
public:
    // The state registered for T; a missing registration is a programming error.
    template <typename T> T& state() const {
        return *static_cast<T*>(find_state(std::type_index(typeid(T))));
    }

    Result<std::filesystem::path> resource_dir() const;
    Result<std::filesystem::path> app_data_dir() const;
    const ApplicationContext& context() const;

    // For the shell's own code.
    explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
    const std::shared_ptr<detail::AppCore>& core() const { return core_; }

private:
    void* find_state(std::type_index type) const;
    std::shared_ptr<detail::AppCore> core_;
};

// Returns an error to stop the program.
using SetupStep = std::function<std::optional<Error>(App&)>;

class Builder {
public:
    // Registers shared state; false when state of this type is registered already.
    template <typename T, typename... Args> bool manage(Args&&... args) {
        return state_
            .try_emplace(std::type_index(typeid(T)),
                         std::make_shared<T>(std::forward<Args>(args)...))
            .second;
    }

    // Replaces the default start-up step, which does nothing.
    Builder& setup(SetupStep step) {
        setup_ = std::move(step);
        return *this;
    }

    // Runs the event loop on the calling thread. Returns only when the
    // application cannot be built; otherwise it ends the process itself: with
    // status 0 once the last window is gone, 101 when the start-up step fails,
    // or 1 through quick_exit when the display connection is lost.
    [[nodiscard]] Error run(ApplicationContext context) &&;

private:
    std::map<std::type_index, std::shared_ptr<void>> state_;
    SetupStep setup_ = [](App&) { return std::optional<Error>(); };
};

} // namespace shell
