/*
 * Parses text with GLib and returns its error message on failure; on success it keeps GLib's
 * re-serialized form of the URI and its scheme.
 */
#include "shell/url.h"

#include "shell/gobject_ptr.h"

#include <glib.h>

namespace shell {

Result<Url> Url::parse(std::string_view text) {
    GError* raw_error = nullptr;
    // A string_view need not end in a NUL byte, and g_uri_parse expects one.
    const std::string input(text);
    GUriPtr uri(g_uri_parse(input.c_str(), G_URI_FLAGS_ENCODED, &raw_error));
    if (!uri) {
        GErrorPtr error(raw_error);
        return Error{error->message};
    }
    Url url;
    GCharPtr normalized(g_uri_to_string(uri.get()));
    url.text_ = normalized.get();
    url.scheme_ = g_uri_get_scheme(uri.get());
    return url;
}

} // namespace shell
