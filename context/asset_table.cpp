/*
 * Serves the start page files from compiled-in Brotli streams. get finds an entry by exact key and
 * decodes it anew on every call, iter lists keys with their still-compressed bytes, and csp_hashes
 * joins the global hashes with those of one page. make_asset_table builds a table over the
 * embedded entries with no hashes, and default_window_icon wraps the embedded pixels.
 */
#include "context/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace context {
namespace {

// Lets every return path of brotli_decode destroy the decoder instance.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// Decodes one whole Brotli stream into a buffer that starts at the stored
// length and doubles whenever the decoder asks for more room.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored) {
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder)
        return std::nullopt;

    // At least one byte, so that the doubling below can grow the buffer: an empty stored span
    // would otherwise give size 0, and 0 doubled stays 0.
    std::vector<std::uint8_t> out(std::max<std::size_t>(stored.size(), 1));
    std::size_t produced = 0;
    const std::uint8_t* next_in = stored.data();
    std::size_t available_in = stored.size();
    for (;;) {
        // Recomputed on every pass because the resize below may move the buffer.
        std::uint8_t* next_out = out.data() + produced;
        std::size_t available_out = out.size() - produced;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // A buffer grown to 40 bytes with 5 left unused gives produced 35.
        produced = out.size() - available_out;
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            out.resize(produced);
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            // A 10-byte stream that decodes to 35 bytes grows the buffer to 20, then 40, and is
            // cut to 35 on success.
            out.resize(out.size() * 2);
            break;
        // All input is handed over in one go, so a request for more cannot be met.
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: // the stream ends early
        case BROTLI_DECODER_RESULT_ERROR:
            return std::nullopt;
        }
    }
}

} // namespace

AssetTable::AssetTable(std::span<const AssetEntry> entries,
                       std::span<const std::string_view> global_csp_hashes,
                       std::span<const PageCspHashes> page_csp_hashes)
    : entries_(entries), global_csp_hashes_(global_csp_hashes), page_csp_hashes_(page_csp_hashes) {}

void AssetTable::prepare() {}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
    // A linear search comparing whole keys; the sorted order of the entries is not used.
    const auto entry = std::ranges::find(entries_, key, &AssetEntry::key);
    if (entry == entries_.end())
        return std::nullopt;
    // A stored stream that fails to decode gives nullopt, the same as a missing key.
    return brotli_decode(entry->stored);
}

// The bytes stay compressed; only get decodes.
std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> AssetTable::iter() const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> all;
    all.reserve(entries_.size());
    for (const AssetEntry& entry : entries_)
        all.emplace_back(entry.key, entry.stored);
    return all;
}

std::vector<shell::CspHash> AssetTable::csp_hashes(std::string_view key) const {
    // Global hashes come first, then the page's own; a key with no page entry gets the global ones
    // only.
    std::vector<shell::CspHash> hashes(global_csp_hashes_.begin(), global_csp_hashes_.end());
    const auto page = std::ranges::find(page_csp_hashes_, key, &PageCspHashes::key);
    if (page != page_csp_hashes_.end())
        hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
    return hashes;
}

std::unique_ptr<shell::Assets> make_asset_table() {
    // No hash lists are passed, so csp_hashes of this table is empty for every key.
    return std::make_unique<AssetTable>(embedded_asset_entries());
}

shell::Icon default_window_icon() {
    // Width and height are both kWindowIconSize, matching the span's fixed length of 32 × 32 × 4
    // bytes.
    return {embedded_window_icon(), kWindowIconSize, kWindowIconSize};
}

} // namespace context
