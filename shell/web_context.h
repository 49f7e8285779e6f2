#pragma once
// The application's one web context: where its pages' data and cache go, its
// downloads and its application-origin scheme; and the webviews made in it,
// one of them ahead of its window.

// Declared the way WebKit declares them, so this header needs neither a WebKit
// nor a GLib include: the launcher calls prewarm_webview.
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

class App;
template <typename T> class GObjectPtr;

// Starts the web engine for the next window while the caller waits for
// something else: a webview, with its web process, that the next window built
// takes over. Settles nothing on screen.
void prewarm_webview(const App& app);

namespace detail {

struct AppCore;

// The application's web context, made with its first webview, so that its
// schemes are registered before any webview exists.
WebKitWebContext* web_context(AppCore& app);

// A webview of the application's web context with a user content manager of
// its own, so that the command bridge knows which webview a message is from.
GObjectPtr<WebKitWebView> new_webview(AppCore& app);

} // namespace detail
} // namespace shell
