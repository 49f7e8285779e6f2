#pragma once
// The application origin: a custom URL scheme that serves the embedded assets.

#include "shell/assets.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Declared the way WebKit declares it, so this header needs no WebKit include.
typedef struct _WebKitWebContext WebKitWebContext;

namespace shell {

inline constexpr char kAppScheme[] = "tavimor";
inline constexpr char kAppOrigin[] = "tavimor://localhost";

// Whether `uri` is on the application origin: its scheme, host and port, as
// GLib reads them strictly, spell kAppOrigin. Its path, query and fragment have
// no say, however they are encoded.
bool is_app_origin(std::string_view uri);

struct AppAsset {
    std::string key; // the key that was found
    std::vector<std::uint8_t> bytes;
};

// Removes one trailing "/" and percent-decodes; an empty path stands for
// "index.html"; a leading "/" is added where there is none.
std::string asset_key_for_path(std::string_view request_path);

// Looks the path's key up, then the key with ".html", then with "/index.html",
// then "/index.html" itself; nothing when none of them is there.
std::optional<AppAsset> resolve_app_asset(const Assets& assets, std::string_view request_path);

// The Content-Type for an asset key, chosen by its extension.
std::string_view content_type_for(std::string_view key);

// Serves `assets` on the application origin of every webview of `context` and
// marks the scheme secure. Call before the context's first webview exists;
// `assets` must outlive `context`.
void register_app_scheme(WebKitWebContext* context, const Assets& assets);

} // namespace shell
