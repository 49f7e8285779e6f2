#include "shell/bridge_message.h"

#include "shell/gobject_ptr.h"

#include <jsc/jsc.h>

#include <cmath>
#include <string_view>
#include <utility>
#include <variant>

namespace shell {
namespace {

// The largest call id that a page's number holds exactly.
constexpr double kMaxCallId = 9007199254740991.0;

// The refusal names the limit as it stands.
static_assert(kMaxRequestLength == 1048576 &&
              kTooLongProblem.find(" 1048576 ") != std::string_view::npos);

// The channel group's one command, and the only command that reads its
// arguments.
constexpr std::string_view kFetch = "fetch";

JsValue property(JSCValue* object, const char* name) {
    return JsValue::adopt(jsc_value_object_get_property(object, name));
}

// Parses JSON text; nothing, and no exception left behind, when it is not
// JSON. A NUL stands nowhere in JSON text, so no text holding one parses, and
// the rest passes whole through the C string that JavaScriptCore takes.
JsValue parse_json(JSCContext* js, std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return JsValue();
    // The context is shared: an exception that something else left in it
    // would read as this text's failing to parse.
    jsc_context_clear_exception(js);
    JsValue value = JsValue::adopt(jsc_value_new_from_json(js, std::string(text).c_str()));
    if (jsc_context_get_exception(js)) {
        jsc_context_clear_exception(js);
        return JsValue();
    }
    return value;
}

// The streaming-channel group's fetch hands a page the data buffered for a
// channel. Opening a channel takes a command that runs only with a grant, so
// this program never has a channel with data and every fetch finds none.
std::optional<CommandReply> channel_command(JSCContext* js, std::string_view command,
                                            std::string_view args) {
    if (command != kFetch)
        return std::nullopt;
    JsValue parsed = parse_json(js, args);
    JsValue id =
        parsed && jsc_value_is_object(parsed.get()) ? property(parsed.get(), "id") : JsValue();
    if (!id || !jsc_value_is_number(id.get()))
        return CommandReply::error("Command fetch needs a channel id");
    GCharPtr id_text(jsc_value_to_string(id.get()));
    return CommandReply::error("Channel " + std::string(id_text.get()) + " not found");
}

// The length of a JavaScript string in UTF-16 code units, read from the
// object that wraps it, which holds the string itself and copies nothing.
double string_length(JSCValue* string) {
    return jsc_value_to_double(property(string, "length").get());
}

bool reads_arguments(const CommandDecision& decision) {
    const auto* to_group = std::get_if<outcome::ToGroup>(&decision);
    return to_group && to_group->group == kChannelGroup && to_group->command == kFetch;
}

} // namespace

std::string malformed_command_message(std::string_view problem) {
    return "malformed command message: " + std::string(problem);
}

CommandRequest read_command_request(JSCContext* js, JSCValue* message) {
    CommandRequest request;
    if (!jsc_value_is_string(message)) {
        request.problem = "not a string";
        return request;
    }
    if (string_length(message) > static_cast<double>(kMaxRequestLength)) {
        request.problem = kTooLongProblem;
        return request;
    }
    // The text is read with each lone surrogate as U+FFFD: inside a JSON
    // string it stays one character of that string (as a name it would come
    // out as U+FFFD anyway), and outside one the text is no JSON either way.
    JsValue value = parse_json(js, utf8_text(message));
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
        request.command = utf8_text(command.get());
        request.args = std::move(args);
    }
    return request;
}

std::optional<std::string> arguments_json(JSCContext* js, JSCValue* args) {
    jsc_context_clear_exception(js);
    // The JSON text holds U+0000 and lone surrogates as escapes, so it passes
    // through a C string whole.
    GCharPtr text(jsc_value_to_json(args, 0));
    if (!text || jsc_context_get_exception(js)) {
        jsc_context_clear_exception(js);
        return std::nullopt;
    }
    return std::string(text.get());
}

CommandReply answer_command(JSCContext* js, const CommandRequest& request,
                            const CommandDecision& decision) {
    std::string args;
    if (reads_arguments(decision)) {
        std::optional<std::string> text = arguments_json(js, request.args.get());
        if (!text)
            return CommandReply::error(malformed_command_message("args cannot be written as JSON"));
        args = std::move(*text);
    }
    return run_command(decision, args, builtin_command_handlers(js));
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
    GCharPtr quoted(jsc_value_to_json(js_string(js, answer.body).get(), 0));
    return envelope + ",\"ok\":false,\"error\":" + quoted.get() + "}";
}

JsValue js_string(JSCContext* js, std::string_view text) {
    GBytesPtr bytes(g_bytes_new(text.data(), text.size()));
    return JsValue::adopt(jsc_value_new_string_from_bytes(js, bytes.get()));
}

std::string utf8_text(JSCValue* string) {
    // JavaScriptCore's conversion to UTF-8 stops at a lone surrogate, so the
    // string is made well-formed first; the bytes come with their length.
    JsValue well_formed =
        JsValue::adopt(jsc_value_object_invoke_method(string, "toWellFormed", G_TYPE_NONE));
    GBytesPtr bytes(jsc_value_to_string_as_bytes(well_formed.get()));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return size ? std::string(data, size) : std::string();
}

} // namespace shell
