// The version parser on any text. A text it accepts prints back as itself,
// since the parse is strict; a text it refuses gets a reason. Two versions
// on the lines of one input order consistently both ways round, and rank
// equal exactly when they differ at most in build metadata.
#include "fuzz_check.h"
#include "shell/semver.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace {

std::optional<shell::SemVer> parse(std::string_view text) {
    auto parsed = shell::parse_semver(text);
    if (!parsed) {
        fuzz::require(!parsed.error().description.empty(), "a refused text gets a reason");
        return std::nullopt;
    }
    fuzz::require(parsed.value().to_string() == text, "an accepted text prints back as itself");
    fuzz::require(shell::compare(parsed.value(), parsed.value()) == 0,
                  "a version ranks equal to itself");
    return std::move(parsed).value();
}

std::string_view without_build(std::string_view text) {
    return text.substr(0, text.find('+'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    parse(text);

    const std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos)
        return 0;
    const std::string_view first = text.substr(0, newline);
    const std::string_view second = text.substr(newline + 1);
    auto a = parse(first);
    auto b = parse(second);
    if (a && b) {
        const auto forward = shell::compare(*a, *b);
        fuzz::require(shell::compare(*b, *a) == (0 <=> forward), "precedence is antisymmetric");
        fuzz::require((forward == 0) == (without_build(first) == without_build(second)),
                      "versions rank equal exactly when they differ only in build metadata");
    }
    return 0;
}
