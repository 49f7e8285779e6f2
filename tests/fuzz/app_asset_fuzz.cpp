// Request paths on the application origin, resolved against the program's
// own embedded asset table. Every path maps to a key under "/"; the asset
// found is one of the four candidates in look-up order, with the bytes the
// table holds for that key; and since the table has a start page, every path
// finds something.
#include "context/asset_table.h"
#include "fuzz_check.h"
#include "shell/app_scheme.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::unique_ptr<shell::Assets> assets = context::make_asset_table();
    const std::string_view path(reinterpret_cast<const char*>(data), size);

    const std::string key = shell::asset_key_for_path(path);
    fuzz::require(key.starts_with('/'), "a key starts with /");

    const auto asset = shell::resolve_app_asset(*assets, path);
    fuzz::require(asset.has_value(), "every path finds an asset when there is a start page");
    fuzz::require(asset->key == key || asset->key == key + ".html" ||
                      asset->key == key + "/index.html" || asset->key == "/index.html",
                  "the asset found is one of the candidates");
    fuzz::require(asset->bytes == assets->get(asset->key), "the asset holds its key's bytes");
    fuzz::require(!shell::content_type_for(asset->key).empty(), "every asset has a content type");
    return 0;
}
