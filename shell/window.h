#pragma once
// Webview windows and the events their listeners receive.

#include "shell/result.h"
#include "shell/url.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace shell {

class App;
namespace detail {
struct WindowCore;
}

enum class Theme { Light, Dark };

namespace window_event {
struct Resized {
    int width = 0; // logical pixels
    int height = 0;
};
struct Moved {
    int x = 0;
    int y = 0;
};
struct CloseRequested {};
struct Destroyed {};
struct Focused {
    bool focused = false;
};
struct ScaleFactorChanged {
    int scale_factor = 1;
};
struct DragDrop {};
struct ThemeChanged {
    Theme theme = Theme::Light;
};
} // namespace window_event

using WindowEvent =
    std::variant<window_event::Resized, window_event::Moved, window_event::CloseRequested,
                 window_event::Destroyed, window_event::Focused, window_event::ScaleFactorChanged,
                 window_event::DragDrop, window_event::ThemeChanged>;

using WindowListener = std::function<void(const WindowEvent&)>;

// A handle of an open window; dropping it leaves the window open.
class Window {
public:
    const std::string& label() const;

    // Queues the listener's registration on the event loop and returns its number.
    // Listeners see each event before the shell handles it.
    std::uint32_t on_window_event(WindowListener listener) const;

private:
    friend class WebviewWindowBuilder;
    explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::WindowCore> core_;
};

// Builds a top-level window whose content is one webview.
class WebviewWindowBuilder {
public:
    WebviewWindowBuilder(const App& app, std::string label, Url url);

    WebviewWindowBuilder& title(std::string title);
    WebviewWindowBuilder& inner_size(double width, double height);     // logical pixels
    WebviewWindowBuilder& min_inner_size(double width, double height); // logical pixels

    Result<Window> build();

private:
    const App& app_;
    std::string label_;
    Url url_;
    std::string title_;
    double width_ = 800;
    double height_ = 600;
    std::optional<std::pair<double, double>> min_size_;
};

} // namespace shell
