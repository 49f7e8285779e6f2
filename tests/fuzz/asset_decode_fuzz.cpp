// The asset table's Brotli decoding on any stored bytes: it answers with
// exactly what a plain decode of the same stream gives, or with nothing where
// that decode fails. Streams that decode to more than a few MiB are skipped:
// the table holds only data that the build compressed itself, and a small
// input can decode to gigabytes.
#include "context/asset_table.h"
#include "fuzz_check.h"

#include <brotli/decode.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace {

constexpr std::size_t kLargestDecoded = std::size_t(4) << 20;

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

enum class Outcome { decoded, failed, too_large };

// The reference: the stream decoded in fixed-size pieces.
Outcome plain_decode(std::span<const std::uint8_t> stored, std::vector<std::uint8_t>& out) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    const std::uint8_t* next_in = stored.data();
    std::size_t available_in = stored.size();
    std::array<std::uint8_t, 4096> piece;
    for (;;) {
        std::uint8_t* next_out = piece.data();
        std::size_t available_out = piece.size();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), piece.data(), next_out);
        if (out.size() > kLargestDecoded)
            return Outcome::too_large;
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return Outcome::decoded;
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            return Outcome::failed;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> stored(data, size);
    std::vector<std::uint8_t> expected;
    const Outcome outcome = plain_decode(stored, expected);
    if (outcome == Outcome::too_large)
        return 0;

    const std::array entries{context::AssetEntry{"/fuzzed.bin", stored}};
    const context::AssetTable table(entries);
    const auto decoded = table.get("/fuzzed.bin");
    if (outcome == Outcome::failed) {
        fuzz::require(!decoded.has_value(), "a stream that does not decode gives nothing");
    } else {
        fuzz::require(decoded.has_value(), "a stream that decodes gives its bytes");
        fuzz::require(*decoded == expected, "the bytes are those of a plain decode");
    }
    fuzz::require(!table.get("/fuzzed").has_value(), "look-up is by the exact key");
    const auto all = table.iter();
    fuzz::require(all.size() == 1 && all[0].second.data() == data && all[0].second.size() == size,
                  "the table lists the stored bytes themselves");
    return 0;
}
