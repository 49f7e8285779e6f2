#include "shell/web_context.h"

#include "shell/app.h"
#include "shell/app_core.h"
#include "shell/app_scheme.h"
#include "shell/downloads.h"
#include "shell/gobject_ptr.h"
#include "shell/paths.h"

namespace shell {
namespace detail {
namespace {

// Website data and cache go where the web engine puts them for this program
// in a sane environment, named in full, so that where the program was started
// from never decides where a page's stored data lives. Without a home
// directory the engine's own choice stands.
GObjectPtr<WebKitWebContext> new_web_context(const ApplicationContext& context) {
    auto dirs = web_storage_dirs_for(current_path_environment(), context.package_info.package_name);
    if (!dirs)
        return GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    auto storage = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", dirs.value().data.c_str(), "base-cache-directory",
        dirs.value().cache.c_str(), nullptr));
    return GObjectPtr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", storage.get(), nullptr)));
}

} // namespace

WebKitWebContext* web_context(AppCore& app) {
    if (!app.web_context) {
        app.web_context = new_web_context(app.context);
        if (app.context.assets)
            register_app_scheme(app.web_context.get(), *app.context.assets);
        handle_downloads(app.web_context.get());
    }
    return app.web_context.get();
}

GObjectPtr<WebKitWebView> new_webview(AppCore& app) {
    WebKitWebContext* context = web_context(app);
    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    return GObjectPtr<WebKitWebView>::adopt(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                     "user-content-manager", content.get(), nullptr)));
}

} // namespace detail

void prewarm_webview(const App& app) {
    detail::AppCore& core = *app.core();
    if (core.spare_webview)
        return;
    core.spare_webview = detail::new_webview(core);
    // A load is what launches the web and network processes.
    webkit_web_view_load_uri(core.spare_webview.get(), "about:blank");
}

} // namespace shell
