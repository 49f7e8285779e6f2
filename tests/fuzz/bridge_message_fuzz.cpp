// Messages a page can send on the command bridge, run through the path that
// the bridge takes for each: read the request, decide the command against the
// program's compiled-in grant, run it on the built-in groups, and write the
// reply. The first byte chooses the page's origin (application or server);
// the rest is the message text.
//
// Under this program's grant every command is refused, whatever the page
// sends, and every reply is a JSON object that carries the call id, "ok" and
// the error text back unchanged.
#include "context/acl_data.h"
#include "fuzz_check.h"
#include "shell/bridge_message.h"
#include "shell/gobject_ptr.h"

#include <jsc/jsc.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace {

using shell::JsValue;

// UTF-8, NUL characters allowed (g_utf8_validate refuses them).
bool is_utf8(std::string_view text) {
    while (true) {
        const std::size_t nul = text.find('\0');
        const std::string_view piece = text.substr(0, nul);
        if (!g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr))
            return false;
        if (nul == std::string_view::npos)
            return true;
        text.remove_prefix(nul + 1);
    }
}

void check_reply(JSCContext* js, const std::string& envelope, std::uint64_t id,
                 const shell::CommandReply& answer) {
    JsValue reply = JsValue::adopt(jsc_value_new_from_json(js, envelope.c_str()));
    fuzz::require(!jsc_context_get_exception(js), "the reply is JSON");
    fuzz::require(reply && jsc_value_is_object(reply.get()), "the reply is an object");
    JsValue reply_id = JsValue::adopt(jsc_value_object_get_property(reply.get(), "id"));
    fuzz::require(jsc_value_is_number(reply_id.get()) &&
                      jsc_value_to_double(reply_id.get()) == static_cast<double>(id),
                  "the reply carries the call id");
    JsValue ok = JsValue::adopt(jsc_value_object_get_property(reply.get(), "ok"));
    fuzz::require(jsc_value_is_boolean(ok.get()) && jsc_value_to_boolean(ok.get()) == answer.ok,
                  "the reply says whether the command ran");
    if (!answer.ok) {
        JsValue error = JsValue::adopt(jsc_value_object_get_property(reply.get(), "error"));
        fuzz::require(jsc_value_is_string(error.get()) &&
                          shell::utf8_text(error.get()) == answer.body,
                      "the reply carries the error text unchanged");
    }
}

} // namespace

// No leak checks: JavaScriptCore keeps the strings and values it makes
// reachable only from its own heap, which LeakSanitizer does not scan, so
// every input that makes it allocate would look like a leak. Our side holds
// JavaScriptCore's objects only through the RAII owners.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto js = shell::GObjectPtr<JSCContext>::adopt(jsc_context_new());
    static const std::unique_ptr<shell::CommandAuthority> authority =
        context::make_command_authority();
    if (size == 0)
        return 0;

    shell::PageOrigin origin;
    origin.local = data[0] & 1;
    origin.url = origin.local ? "tavimor://localhost/" : "http://127.0.0.1:3000/";
    // The page's string, NUL characters and all, made from its UTF-8.
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!is_utf8(text))
        return 0;
    const JsValue message = shell::js_string(js.get(), text);

    const shell::CommandRequest request = shell::read_command_request(js.get(), message.get());
    fuzz::require(!jsc_context_get_exception(js.get()), "reading leaves no exception behind");
    if (!request.id) // the bridge answers with an error that no call waits for
        return 0;

    shell::CommandReply answer;
    if (!request.problem.empty()) {
        answer = shell::CommandReply::error(shell::malformed_command_message(request.problem));
    } else {
        fuzz::require(request.args && jsc_value_is_object(request.args.get()) &&
                          !jsc_value_is_array(request.args.get()),
                      "the arguments are an object");
        const shell::CommandCall call{request.command, "main", "main", origin};
        answer = shell::answer_command(js.get(), request, shell::decide_command(*authority, call));
        fuzz::require(!answer.ok, "no command runs under the program's grant");
        fuzz::require(!jsc_context_get_exception(js.get()), "running leaves no exception behind");
    }
    check_reply(js.get(), shell::reply_envelope(js.get(), *request.id, answer), *request.id,
                answer);
    fuzz::require(!jsc_context_get_exception(js.get()), "answering leaves no exception behind");
    return 0;
}
