// The embedded asset table: look-ups, enumeration, content hashes and the
// compiled-in default window icon.
#include "context/asset_table.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the start page from the directory named by TAVIMOR_SOURCE_DIR, as the bytes the table's
// entry must decode to; a missing file fails the expectation and gives back an empty vector.
Bytes start_page_source() {
    std::ifstream in(std::string(TAVIMOR_SOURCE_DIR) + "/dist/index.html", std::ios::binary);
    EXPECT_TRUE(in) << "dist/index.html is missing";
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Decodes with the library's one-shot call, apart from the table's own decoder.
std::optional<Bytes> decode_once(std::span<const std::uint8_t> stored, std::size_t size_hint) {
    // The buffer's size is a fixed ceiling: anything short of success, a buffer too small
    // included, makes the call fail and the function answer nullopt, so callers pass a hint with
    // room to spare, such as twice the page size.
    Bytes out(size_hint);
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(stored.size(), stored.data(), &size, out.data()) !=
        BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    // On success `size` has been overwritten with the count of bytes written, so this trims the
    // unused tail of the hinted buffer.
    out.resize(size);
    return out;
}

// The first enumerated entry's stored bytes, which the enumeration test shows are those of
// "/index.html".
std::span<const std::uint8_t> stored_start_page() {
    return context::make_asset_table()->iter().at(0).second;
}

TEST(AssetTable, LooksUpTheStartPageAsItsSourceBytes) {
    const auto table = context::make_asset_table();
    const auto page = table->get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, start_page_source());

    // Every look-up decodes into a buffer of its own.
    auto again = table->get("/index.html");
    ASSERT_TRUE(again);
    // Different data pointers show that the second look-up did not hand back the first one's
    // buffer; equal contents show it decoded the same bytes.
    EXPECT_NE(again->data(), page->data());
    EXPECT_EQ(*again, *page);
}

TEST(AssetTable, AnswersNothingForKeysThatAreNotExactlyPresent) {
    const auto table = context::make_asset_table();
    // Each key differs from "/index.html" only by a missing slash, letter case, a shortened
    // suffix, or by being the root or empty, so any of them answering would mean matching is
    // looser than exact.
    for (const char* key : {"index.html", "/INDEX.HTML", "/index.htm", "/", ""})
        EXPECT_FALSE(table->get(key)) << '"' << key << '"';
}

TEST(AssetTable, EnumeratesTheOneEntryWithItsCompressedBytes) {
    const auto entries = context::make_asset_table()->iter();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "/index.html");

    const Bytes page = start_page_source();
    const Bytes stored(entries[0].second.begin(), entries[0].second.end());
    // Stored bytes unlike the source prove the entry is kept compressed; decoding them with
    // Brotli's own call gives the page back, so the stored form is a plain Brotli stream.
    EXPECT_NE(stored, page);
    EXPECT_EQ(decode_once(stored, page.size() * 2), page);
}

TEST(AssetTable, HasNoContentHashes) {
    const auto table = context::make_asset_table();
    for (const char* key : {"/index.html", "/", "/other.html"})
        EXPECT_TRUE(table->csp_hashes(key).empty()) << key;
}

TEST(AssetTable, ListsGlobalContentHashesBeforeThoseOfThePage) {
    constexpr std::string_view global[] = {"'sha256-global'"};
    constexpr std::string_view about[] = {"'sha256-about1'", "'sha256-about2'"};
    const context::PageCspHashes pages[] = {{"/about.html", about}};
    // A table with no entries, one global hash and a hash list for "/about.html" only: that page
    // gets the global hash first and then its own two in order, and any other page gets just the
    // global one.
    const context::AssetTable table({}, global, pages);

    EXPECT_EQ(
        table.csp_hashes("/about.html"),
        (std::vector<shell::CspHash>{"'sha256-global'", "'sha256-about1'", "'sha256-about2'"}));
    EXPECT_EQ(table.csp_hashes("/other.html"), std::vector<shell::CspHash>{"'sha256-global'"});
}

TEST(AssetTable, AnswersNothingForAStreamThatDoesNotDecode) {
    const auto good = stored_start_page();
    // Half of a valid stream, bytes that are no stream, and an empty span: each must give no
    // value, never partial output.
    const auto truncated = good.first(good.size() / 2);
    constexpr std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13, 0x37};
    const context::AssetEntry entries[] = {
        {"/good.html", good},
        {"/truncated.html", truncated},
        {"/garbage.html", garbage},
        {"/empty.html", {}},
    };
    const context::AssetTable table(entries);

    // The good stream is longer decoded than stored, so its buffer has to grow.
    ASSERT_GT(start_page_source().size(), good.size());
    EXPECT_EQ(table.get("/good.html"), start_page_source());
    for (const char* key : {"/truncated.html", "/garbage.html", "/empty.html"})
        EXPECT_FALSE(table.get(key)) << key;
}

TEST(DefaultWindowIcon, Is32By32Rgba) {
    const shell::Icon icon = context::default_window_icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 × 32 pixels at four bytes each, one per RGBA channel, is 4096 bytes.
    EXPECT_EQ(icon.rgba.size(), 4096u);
}

} // namespace
