#pragma once
// The shell's own view of a running application and its windows.

#include "shell/app.h"
#include "shell/gobject_ptr.h"
#include "shell/theme.h"
#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace shell::detail {

struct WindowCore {
    std::string label;
    GtkWindow* window = nullptr; // owned by GTK's list of top-level windows
    WebKitWebView* webview = nullptr;
    std::vector<std::pair<std::uint32_t, WindowListener>> listeners;
    std::weak_ptr<AppCore> app;
    // Last reported geometry, so that configure events become Resized or Moved.
    GdkRectangle geometry{};
    Theme theme = Theme::Light;
};

struct AppCore {
    ApplicationContext context;
    std::map<std::type_index, std::shared_ptr<void>> state;
    GMainLoop* loop = nullptr;
    // Created with the first webview, after the custom schemes are registered.
    GObjectPtr<WebKitWebContext> web_context;
    // A webview whose web process started ahead of its window; the next window takes it.
    GObjectPtr<WebKitWebView> spare_webview;
    std::map<std::string, std::shared_ptr<WindowCore>> windows;
    std::uint32_t next_listener_id = 1;
    // The desktop's colour scheme, which every window follows.
    std::unique_ptr<ColorSchemeWatcher> color_scheme;
};

// Hands an event to each listener of the window, in registration order.
void dispatch(WindowCore& window, const WindowEvent& event);

// Gives every open window the theme; those whose theme changes hear of it.
void follow_theme(AppCore& app, Theme theme);

} // namespace shell::detail
