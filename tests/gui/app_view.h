#pragma once
// A webview in a shown window, on a fresh web context that serves assets on
// the application origin, with optional scripts run before each page.

#include "gui_util.h"
#include "shell/app_scheme.h"
#include "shell/gobject_ptr.h"

#include <memory>
#include <string>
#include <vector>

namespace gui_test {

class AppView {
public:
    explicit AppView(const shell::Assets& assets,
                     const std::vector<std::string>& document_start_scripts = {})
        : context_(shell::GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral())),
          scripts_(shell::GObjectPtr<WebKitUserContentManager>::adopt(
              webkit_user_content_manager_new())) {
        shell::register_app_scheme(context_.get(), assets);
        for (const std::string& source : document_start_scripts) {
            UserScriptPtr script(webkit_user_script_new(
                source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
            webkit_user_content_manager_add_script(scripts_.get(), script.get());
        }
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                             "user-content-manager", scripts_.get(), nullptr));
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_FINISHED)
                                 ++static_cast<AppView*>(data)->finished_loads_;
                         }),
                         this);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
    }
    ~AppView() { gtk_widget_destroy(window_); }
    AppView(const AppView&) = delete;
    AppView& operator=(const AppView&) = delete;

    WebKitWebView* view() const { return view_; }
    WebKitWebContext* context() const { return context_.get(); }

    // Loads `uri` and waits until that load has finished.
    bool load(const std::string& uri) {
        const int before = finished_loads_;
        webkit_web_view_load_uri(view_, uri.c_str());
        return spin_until([&] { return finished_loads_ > before && showing(uri); });
    }

    // Whether the view shows `uri`, completely loaded.
    bool showing(const std::string& uri) const {
        const char* current = webkit_web_view_get_uri(view_);
        return current && uri == current && !webkit_web_view_is_loading(view_);
    }

    // Loads that have finished so far, of the view's own and of its pages'.
    int finished_loads() const { return finished_loads_; }

    // Evaluates a script whose result is a boolean.
    bool holds(const std::string& script) const { return eval_json(view_, script) == "true"; }

private:
    using UserScriptPtr =
        std::unique_ptr<WebKitUserScript,
                        shell::FreeWith<WebKitUserScript, webkit_user_script_unref>>;

    shell::GObjectPtr<WebKitWebContext> context_;
    shell::GObjectPtr<WebKitUserContentManager> scripts_;
    WebKitWebView* view_ = nullptr; // owned by the window
    GtkWidget* window_ = nullptr;
    int finished_loads_ = 0;
};

} // namespace gui_test
