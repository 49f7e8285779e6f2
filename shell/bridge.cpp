#include "shell/bridge.h"

#include "shell/app_scheme.h"
#include "shell/command_decision.h"
#include "shell/gobject_ptr.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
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
// since texts are the values both worlds can read.
constexpr char kPageScript[] = R"js((() => {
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
    pending.set(id, {resolve, reject});
    document.dispatchEvent(new CustomEvent('tavimor-bridge:request', {detail: message}));
  });
  Object.defineProperty(window, '__TAVIMOR_BRIDGE__', {value: Object.freeze({invoke})});
})();)js";

// The bridge world's side: passes each request to the shell untouched (the
// shell checks it) and hands the answer back to the page.
constexpr char kRelayScript[] = R"js((() => {
  const handler = window.webkit.messageHandlers.tavimorBridge;
  document.addEventListener('tavimor-bridge:request', (event) => {
    let answer;
    try { answer = handler.postMessage(event.detail); } catch (e) { return; }
    answer.then((reply) => {
      document.dispatchEvent(new CustomEvent('tavimor-bridge:reply', {detail: reply}));
    }, () => {});
  });
})();)js";

// The largest call id that a page's number holds exactly.
constexpr double kMaxCallId = 9007199254740991.0;

using ViewRef = std::unique_ptr<WebKitWebView, FreeWith<void, g_object_unref>>;
using UserScriptRef =
    std::unique_ptr<WebKitUserScript, FreeWith<WebKitUserScript, webkit_user_script_unref>>;
using UriRef = std::unique_ptr<GUri, FreeWith<GUri, g_uri_unref>>;
using JsValue = GObjectPtr<JSCValue>;

// A weak reference to a GObject that clears itself.
class WeakRef {
public:
    explicit WeakRef(gpointer object) { g_weak_ref_init(&ref_, object); }
    ~WeakRef() { g_weak_ref_clear(&ref_); }
    WeakRef(const WeakRef&) = delete;
    WeakRef& operator=(const WeakRef&) = delete;

    // A strong reference while the object lives; null afterwards.
    gpointer get() { return g_weak_ref_get(&ref_); }

private:
    GWeakRef ref_;
};

// The streaming-channel group's fetch hands a page the data buffered for a
// channel. Opening a channel takes a command that runs only with a grant, so
// this program never has a channel with data and every fetch finds none.
std::optional<CommandReply> channel_command(JSCContext* js, std::string_view command,
                                            std::string_view args) {
    if (command != "fetch")
        return std::nullopt;
    JsValue parsed = JsValue::adopt(jsc_value_new_from_json(js, std::string(args).c_str()));
    jsc_context_clear_exception(js);
    JsValue id = parsed && jsc_value_is_object(parsed.get())
                     ? JsValue::adopt(jsc_value_object_get_property(parsed.get(), "id"))
                     : JsValue();
    if (!id || !jsc_value_is_number(id.get()))
        return CommandReply::error("Command fetch needs a channel id");
    GCharPtr id_text(jsc_value_to_string(id.get()));
    return CommandReply::error("Channel " + std::string(id_text.get()) + " not found");
}

// The built-in command groups by name, reading arguments in `js`, the
// context of the message being answered.
CommandHandlers builtin_command_handlers(JSCContext* js) {
    CommandHandlers handlers;
    // The other groups run no command here: with this program's grant none of
    // their commands is ever allowed to reach them.
    for (const char* group :
         {"path", "event", "window", "webview", "app", "resources", "image", "menu"}) {
        handlers.groups.emplace(group, [](std::string_view, std::string_view) {
            return std::optional<CommandReply>();
        });
    }
    handlers.groups.emplace(std::string(kChannelGroup),
                            [js](std::string_view command, std::string_view args) {
                                return channel_command(js, command, args);
                            });
    return handlers;
}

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
    UriRef parsed(g_uri_parse(origin.url.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (parsed && g_uri_get_host(parsed.get())) {
        std::string text =
            std::string(g_uri_get_scheme(parsed.get())) + "://" + g_uri_get_host(parsed.get());
        if (int port = g_uri_get_port(parsed.get()); port != -1)
            text += ":" + std::to_string(port);
        origin.local = text == kAppOrigin;
    }
    return origin;
}

// A request as the page sent it: JSON text of {cmd, args, id}.
struct Request {
    std::optional<std::uint64_t> id; // only when it is a usable call id
    std::string command;
    std::string args; // JSON text of an object
    std::string problem;
};

JsValue property(JSCValue* object, const char* name) {
    return JsValue::adopt(jsc_value_object_get_property(object, name));
}

Request read_request(JSCContext* js, JSCValue* message) {
    Request request;
    if (!jsc_value_is_string(message)) {
        request.problem = "not a string";
        return request;
    }
    GCharPtr text(jsc_value_to_string(message));
    JsValue value = JsValue::adopt(jsc_value_new_from_json(js, text.get()));
    if (jsc_context_get_exception(js)) {
        jsc_context_clear_exception(js);
        value = JsValue();
    }
    if (!value || !jsc_value_is_object(value.get()) || jsc_value_is_array(value.get())) {
        request.problem = "not a JSON object";
        return request;
    }

    JsValue id = property(value.get(), "id");
    if (!jsc_value_is_number(id.get())) {
        request.problem = "id must be a number";
        return request;
    }
    double number = jsc_value_to_double(id.get());
    if (!(number >= 0 && number <= kMaxCallId && std::floor(number) == number)) {
        request.problem = "id must be a whole number from 0 to 2^53-1";
        return request;
    }
    request.id = static_cast<std::uint64_t>(number);

    JsValue command = property(value.get(), "cmd");
    JsValue args = property(value.get(), "args");
    if (!jsc_value_is_string(command.get())) {
        request.problem = "cmd must be a string";
    } else if (!jsc_value_is_object(args.get()) || jsc_value_is_array(args.get())) {
        request.problem = "args must be an object";
    } else {
        GCharPtr command_text(jsc_value_to_string(command.get()));
        GCharPtr args_text(jsc_value_to_json(args.get(), 0));
        request.command = command_text.get();
        request.args = args_text ? args_text.get() : "{}";
    }
    return request;
}

// The answer to one call, as the page's side expects it: JSON text of
// {id, ok, value} or {id, ok, error}, passed on to the page untouched.
std::string reply_envelope(JSCContext* js, std::uint64_t id, const CommandReply& answer) {
    std::string envelope = "{\"id\":" + std::to_string(id);
    if (answer.ok)
        return envelope + ",\"ok\":true,\"value\":" + answer.body + "}";
    JsValue error = JsValue::adopt(jsc_value_new_string(js, answer.body.c_str()));
    GCharPtr quoted(jsc_value_to_json(error.get(), 0));
    return envelope + ",\"ok\":false,\"error\":" + quoted.get() + "}";
}

gboolean on_command_message(WebKitUserContentManager* content, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer data) {
    auto& bridge = *static_cast<Bridge*>(data);
    ViewRef view(static_cast<WebKitWebView*>(bridge.view.get()));
    if (!view || webkit_web_view_get_user_content_manager(view.get()) != content) {
        webkit_script_message_reply_return_error_message(reply, "command from an unknown webview");
        return TRUE;
    }

    JSCContext* js = jsc_value_get_context(message);
    Request request = read_request(js, message);
    if (!request.id) {
        // Without a call id no call waits for the answer; the bridge world drops it.
        std::string error = "malformed command message: " + request.problem;
        webkit_script_message_reply_return_error_message(reply, error.c_str());
        return TRUE;
    }

    CommandReply answer;
    if (!request.problem.empty()) {
        answer = CommandReply::error("malformed command message: " + request.problem);
    } else {
        CommandCall call{request.command, bridge.window_label, bridge.webview_label,
                         page_origin(webkit_web_view_get_uri(view.get()))};
        answer = run_command(decide_command(bridge.authority, call), request.args,
                             builtin_command_handlers(js));
    }
    JsValue envelope =
        JsValue::adopt(jsc_value_new_string(js, reply_envelope(js, *request.id, answer).c_str()));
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
    add_top_frame_script(content, kRelayScript, kBridgeWorld);
    add_top_frame_script(content, kPageScript, nullptr);
}

} // namespace shell
