/*
 * Answers the application's custom URI scheme from an asset table and tells whether an address
 * belongs to the application's origin. WebKit calls answer for each request. It turns the path
 * into a key with asset_key_for_path, tries a fixed list of fallback keys in resolve_app_asset,
 * and replies through finish with the decoded bytes and a type chosen by extension, or with an
 * empty 404. is_app_origin rebuilds scheme, host and port with GLib's URI parser and compares them
 * with kAppOrigin. register_app_scheme ties answer to one web context and the table it serves.
 */
#include "shell/app_scheme.h"

#include "shell/gobject_ptr.h"

#include <webkit2/webkit2.h>

#include <array>
#include <memory>
#include <utility>

namespace shell {
namespace {

// Returns -1 for any character that is not a hex digit, which percent_decode takes to mean the "%"
// stays as it is.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes every "%XY" with two hex digits; any other "%" stays as it is.
std::string percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" needs two characters after it: "a%4" keeps all three characters, while "a%41"
        // becomes "aA".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // Upper- and lower-case digits count alike, so "%2f" and "%2F" both give "/".
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

struct ContentType {
    std::string_view extension;
    std::string_view type;
};

// The first matching suffix wins; a ".mjs" key also ends in ".js" and is caught by that entry,
// with the same type. Matching is case-sensitive, so ".PNG" falls through to the default.
constexpr std::array kContentTypes{
    ContentType{".html", "text/html; charset=utf-8"},
    ContentType{".htm", "text/html; charset=utf-8"},
    ContentType{".js", "text/javascript; charset=utf-8"},
    ContentType{".mjs", "text/javascript; charset=utf-8"},
    ContentType{".css", "text/css; charset=utf-8"},
    ContentType{".json", "application/json"},
    ContentType{".svg", "image/svg+xml"},
    ContentType{".png", "image/png"},
    ContentType{".jpg", "image/jpeg"},
    ContentType{".jpeg", "image/jpeg"},
    ContentType{".gif", "image/gif"},
    ContentType{".webp", "image/webp"},
    ContentType{".ico", "image/x-icon"},
    ContentType{".woff2", "font/woff2"},
    ContentType{".wasm", "application/wasm"},
    ContentType{".txt", "text/plain; charset=utf-8"},
};

// The response body takes the decoded buffer over; GLib frees it together
// with the stream that reads it.
GObjectPtr<GInputStream> body_stream(std::vector<std::uint8_t> bytes) {
    using Buffer = std::vector<std::uint8_t>;
    // Held on the heap so that its storage stays in place for as long as the GBytes refers to it.
    auto buffer = std::make_unique<Buffer>(std::move(bytes));
    GBytesPtr body(g_bytes_new_with_free_func(
        buffer->data(), buffer->size(), [](gpointer data) { delete static_cast<Buffer*>(data); },
        buffer.get()));
    buffer.release(); // now owned by `body`
    // The stream keeps its own reference to the bytes, so `body` may drop its reference when this
    // returns.
    return GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body.get()));
}

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type,
            std::vector<std::uint8_t> bytes) {
    // Read before the move below, after which `bytes` can no longer be relied on.
    const auto length = static_cast<gint64>(bytes.size());
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(body_stream(std::move(bytes)).get(), length));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    // Copied into a std::string to get the terminating NUL that a string_view does not promise.
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// `data` is the table given to register_app_scheme. A request without a path is treated as an
// empty path, which resolves the same way as "/".
void answer(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = *static_cast<const Assets*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (auto asset = resolve_app_asset(assets, path ? path : "")) {
        finish(request, 200, content_type_for(asset->key), std::move(asset->bytes));
    } else {
        // The 404 body is empty.
        finish(request, 404, "text/plain; charset=utf-8", {});
    }
}

// "scheme://authority" of an address, without its path, query and fragment;
// nothing when it has no authority. Split where GLib splits it.
std::optional<std::string> network_part(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || uri.substr(colon + 1, 2) != "//")
        return std::nullopt;
    // Cut at the first "/", "?" or "#" after the "//"; with none of them, the whole address is
    // kept.
    return std::string(uri.substr(0, uri.find_first_of("/?#", colon + 3)));
}

} // namespace

bool is_app_origin(std::string_view uri) {
    // A strict parse of the whole address fails on a path, query or fragment
    // with a "%" not followed by two hex digits, or one that decodes to NUL or
    // to bytes that are not UTF-8; only the network part is parsed.
    const std::optional<std::string> network = network_part(uri);
    if (!network)
        return false;
    GUriPtr parsed(g_uri_parse(network->c_str(), G_URI_FLAGS_NONE, nullptr));
    // An address that does not parse, or parses with no host, never counts as the app origin.
    if (!parsed || !g_uri_get_host(parsed.get()))
        return false;
    std::string origin =
        std::string(g_uri_get_scheme(parsed.get())) + "://" + g_uri_get_host(parsed.get());
    if (const int port = g_uri_get_port(parsed.get()); port != -1)
        origin += ":" + std::to_string(port);
    return origin == kAppOrigin;
}

// "" and "/" both give "/index.html", "/docs/" gives "/docs", and "a%20b" gives "/a b". Only one
// trailing "/" is removed, and that happens before decoding, so "/x%2F" becomes the key "/x/".
std::string asset_key_for_path(std::string_view request_path) {
    if (request_path.ends_with('/'))
        request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    if (path.empty())
        path = "index.html";
    return path.starts_with('/') ? path : "/" + path;
}

std::optional<AppAsset> resolve_app_asset(const Assets& assets, std::string_view request_path) {
    const std::string key = asset_key_for_path(request_path);
    // For "/settings" the keys tried are "/settings", "/settings.html", "/settings/index.html" and
    // "/index.html", so a path that matches nothing still gets the root page when one exists.
    for (std::string candidate :
         {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        // A key whose stream fails to decode counts as missing, and the next candidate is tried.
        if (auto bytes = assets.get(candidate))
            return AppAsset{std::move(candidate), std::move(*bytes)};
    }
    return std::nullopt;
}

std::string_view content_type_for(std::string_view key) {
    for (const ContentType& known : kContentTypes) {
        if (key.ends_with(known.extension))
            return known.type;
    }
    // Any key without a listed extension is sent as raw bytes.
    return "application/octet-stream";
}

void register_app_scheme(WebKitWebContext* context, const Assets& assets) {
    // The table is passed by address with no destroy function, so it has to outlive every request
    // the context can still answer; answer reads it only through a const pointer.
    webkit_web_context_register_uri_scheme(context, kAppScheme, answer,
                                           const_cast<Assets*>(&assets), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), kAppScheme);
}

} // namespace shell
