#pragma once
// The compiled-in data that the build generates from dist/ and icons/32x32.png
// (tools/embed_assets.cpp writes the definitions).

#include <cstdint>
#include <span>
#include <string_view>

namespace context {

// One file of the start page folder: its key ("/" and its path below the
// folder) and its contents as one Brotli stream.
struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> stored;
};

inline constexpr std::uint32_t kWindowIconSize = 32;

// Every file of the folder, sorted by key.
std::span<const AssetEntry> embedded_asset_entries();

// The default window icon: 8-bit RGBA, not premultiplied, rows top to bottom.
std::span<const std::uint8_t, kWindowIconSize * kWindowIconSize * 4> embedded_window_icon();

} // namespace context
