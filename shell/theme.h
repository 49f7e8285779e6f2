#pragma once
// The desktop's colour-scheme preference (light or dark) and how windows take it on.
// Private to the shell: includes GTK.

#include "shell/window.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace shell {

struct ColorSchemeState;

// One per application. Reads org.freedesktop.appearance/color-scheme from the desktop portal's
// settings interface on the session bus and watches its SettingChanged signal. A value of 1 means
// Dark; anything else, a missing portal or bus included, means Light. Nothing is printed and
// nothing blocks the caller. Reads run on a worker thread that publishes each answer the moment
// it has one, so that a window being created just picks it up, painted in the right theme.
class ColorSchemeWatcher {
public:
    // Starts the first read at once. `on_change` runs on the main thread with the new theme
    // whenever the theme the watcher reports changes: through a SettingChanged signal, or through
    // a read whose answer differs from the theme reported last.
    explicit ColorSchemeWatcher(std::function<void(Theme)> on_change);
    // Cancels pending reads and unsubscribes; no callback runs afterwards.
    ~ColorSchemeWatcher();
    ColorSchemeWatcher(const ColorSchemeWatcher&) = delete;
    ColorSchemeWatcher& operator=(const ColorSchemeWatcher&) = delete;

    // For a window being created: the latest known theme (Light until an answer came), and a
    // fresh read in the background whose answer reaches `on_change` if it differs. When an answer
    // came in that has not been delivered yet, `on_change` runs before this returns, so that
    // existing windows follow too.
    Theme read_for_new_window();

private:
    std::shared_ptr<ColorSchemeState> state_;
};

// Makes the window and its webview's pages light or dark. GTK's dark variant is a setting of the
// screen, which every window and every webview on it follows; pages see it as
// prefers-color-scheme, so the webview needs nothing of its own.
void apply_theme(GtkWindow* window, Theme theme);

} // namespace shell
