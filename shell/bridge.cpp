#include "shell/bridge.h"

#include "shell/app_scheme.h"
#include "shell/bridge_message.h"
#include "shell/command_decision.h"
#include "shell/gobject_ptr.h"

#include <memory>
#include <string>
#include <utility>

namespace shell {
namespace {

// Only code in this script world can reach the message handler. The world's
// script runs in the top frame alone, so every message comes from the top
// document, whose origin is the one the webview's address tells.
constexpr char kBridgeWorld[] = "tavimor-bridge";
constexpr char kHandlerName[] = "tavimorBridge";

// The page's side, in the page's own world: window.__TAVIMOR_BRIDGE__.invoke(
// name, args) sends one command and settles with its value or error text.
// Requests and replies cross to the bridge world as JSON text in DOM events,
// since texts are the values both worlds can read. A request longer than the
// shell reads is refused here with the shell's own error, never sent. Called
// with that length and that error (see with_limits).
constexpr char kPageScript[] = R"js(((maxLength, tooLong) => {
  const pending = new Map();
  let nextId = 0;
  document.addEventListener('tavimor-bridge:reply', (event) => {
    let reply;
    try { reply = JSON.parse(event.detail); } catch (e) { return; }
    const call = reply && pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value); else call.reject(reply.error);
  });
  const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const id = nextId++;
    let message;
    try { message = JSON.stringify({cmd, args, id}); } catch (e) { reject(String(e)); return; }
    if (message.length > maxLength) { reject(tooLong); return; }
    pending.set(id, {resolve, reject});
    document.dispatchEvent(new CustomEvent('tavimor-bridge:request', {detail: message}));
  });
  Object.defineProperty(window, '__TAVIMOR_BRIDGE__', {value: Object.freeze({invoke})});
}))js";

// The bridge world's side: passes each request to the shell untouched (the
// shell checks it) and hands the answer back to the page. What the shell would
// answer without a call id, a request that is no text or that is too long,
// stays here: its answer would reach no call, and a long text would take the
// time to cross for nothing. Called with that length (see with_limits).
constexpr char kRelayScript[] = R"js(((maxLength) => {
  const handler = window.webkit.messageHandlers.tavimorBridge;
  document.addEventListener('tavimor-bridge:request', (event) => {
    const request = event.detail;
    if (typeof request !== 'string' || request.length > maxLength) return;
    let answer;
    try { answer = handler.postMessage(request); } catch (e) { return; }
    answer.then((reply) => {
      document.dispatchEvent(new CustomEvent('tavimor-bridge:reply', {detail: reply}));
    }, () => {});
  });
}))js";

// A call of one of the scripts above with the shell's limit on requests and
// the error that refuses a longer one (plain text, which needs no escapes).
std::string with_limits(const char* script) {
    return std::string(script) + "(" + std::to_string(kMaxRequestLength) + ", \"" +
           malformed_command_message(kTooLongProblem) + "\");";
}

using UserScriptRef =
    std::unique_ptr<WebKitUserScript, FreeWith<WebKitUserScript, webkit_user_script_unref>>;
struct Bridge {
    WeakRef view;
    std::string window_label;
    std::string webview_label;
    CommandAuthority& authority;
};

// The origin of the page the webview shows, taken from its address.
PageOrigin page_origin(const char* uri) {
    PageOrigin origin;
    origin.url = uri ? uri : "";
    origin.local = is_app_origin(origin.url);
    return origin;
}

gboolean on_command_message(WebKitUserContentManager* content, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer data) {
    auto& bridge = *static_cast<Bridge*>(data);
    // The weak reference gives a full one, which the owner takes over.
    auto view = GObjectPtr<WebKitWebView>::adopt(static_cast<WebKitWebView*>(bridge.view.get()));
    if (!view || webkit_web_view_get_user_content_manager(view.get()) != content) {
        webkit_script_message_reply_return_error_message(reply, "command from an unknown webview");
        return TRUE;
    }

    JSCContext* js = jsc_value_get_context(message);
    CommandRequest request = read_command_request(js, message);
    if (!request.id) {
        // Without a call id no call waits for the answer; the bridge world drops it.
        std::string error = malformed_command_message(request.problem);
        webkit_script_message_reply_return_error_message(reply, error.c_str());
        return TRUE;
    }

    CommandReply answer;
    if (!request.problem.empty()) {
        answer = CommandReply::error(malformed_command_message(request.problem));
    } else {
        CommandCall call{request.command, bridge.window_label, bridge.webview_label,
                         page_origin(webkit_web_view_get_uri(view.get()))};
        answer = answer_command(js, request, decide_command(bridge.authority, call));
    }
    JsValue envelope = js_string(js, reply_envelope(js, *request.id, answer));
    webkit_script_message_reply_return_value(reply, envelope.get());
    return TRUE;
}

void add_top_frame_script(WebKitUserContentManager* content, const char* source,
                          const char* world) {
    UserScriptRef script(
        world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 nullptr, nullptr)
              : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                       nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

} // namespace

void install_command_bridge(WebKitWebView* view, WebKitUserContentManager* content,
                            std::string window_label, std::string webview_label,
                            CommandAuthority& authority) {
    if (webkit_web_view_get_user_content_manager(view) != content) {
        g_critical("command bridge: the content manager is not the webview's own");
        return;
    }
    std::unique_ptr<Bridge> bridge(
        new Bridge{WeakRef(view), std::move(window_label), std::move(webview_label), authority});
    // Connected before the handler is registered, so that no message is missed.
    std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
    gulong handler_id = g_signal_connect_data(
        content, signal.c_str(), G_CALLBACK(on_command_message), bridge.release(),
        [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); }, G_CONNECT_DEFAULT);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content, kHandlerName, kBridgeWorld)) {
        // Already taken: this content manager serves another webview's bridge.
        g_signal_handler_disconnect(content, handler_id);
        g_critical("command bridge: the content manager already carries a bridge");
        return;
    }
    add_top_frame_script(content, with_limits(kRelayScript).c_str(), kBridgeWorld);
    add_top_frame_script(content, with_limits(kPageScript).c_str(), nullptr);
}

} // namespace shell
