#include "shell/bridge_message.h"

#include "shell/gobject_ptr.h"

#include <jsc/jsc.h>

#include <cmath>
#include <string_view>

namespace shell {
namespace {

// The largest call id that a page's number holds exactly.
constexpr double kMaxCallId = 9007199254740991.0;

using JsValue = GObjectPtr<JSCValue>;

JsValue property(JSCValue* object, const char* name) {
    return JsValue::adopt(jsc_value_object_get_property(object, name));
}

// The streaming-channel group's fetch hands a page the data buffered for a
// channel. Opening a channel takes a command that runs only with a grant, so
// this program never has a channel with data and every fetch finds none.
std::optional<CommandReply> channel_command(JSCContext* js, std::string_view command,
                                            std::string_view args) {
    if (command != "fetch")
        return std::nullopt;
    JsValue parsed = JsValue::adopt(jsc_value_new_from_json(js, std::string(args).c_str()));
    jsc_context_clear_exception(js);
    JsValue id =
        parsed && jsc_value_is_object(parsed.get()) ? property(parsed.get(), "id") : JsValue();
    if (!id || !jsc_value_is_number(id.get()))
        return CommandReply::error("Command fetch needs a channel id");
    GCharPtr id_text(jsc_value_to_string(id.get()));
    return CommandReply::error("Channel " + std::string(id_text.get()) + " not found");
}

} // namespace

CommandRequest read_command_request(JSCContext* js, const char* text) {
    CommandRequest request;
    JsValue value = JsValue::adopt(jsc_value_new_from_json(js, text));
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

std::string reply_envelope(JSCContext* js, std::uint64_t id, const CommandReply& answer) {
    std::string envelope = "{\"id\":" + std::to_string(id);
    if (answer.ok)
        return envelope + ",\"ok\":true,\"value\":" + answer.body + "}";
    JsValue error = JsValue::adopt(jsc_value_new_string(js, answer.body.c_str()));
    GCharPtr quoted(jsc_value_to_json(error.get(), 0));
    return envelope + ",\"ok\":false,\"error\":" + quoted.get() + "}";
}

} // namespace shell
