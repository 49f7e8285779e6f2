#pragma once
// Semantic Versioning 2.0.0, text form.

#include "shell/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    bool is_pre_release() const { return !pre_release.empty(); }
    std::string to_string() const;
};

// Precedence as the standard defines it; build metadata does not count.
std::strong_ordering compare(const SemVer& a, const SemVer& b);
inline bool operator==(const SemVer& a, const SemVer& b) {
    return compare(a, b) == 0;
}

// Strict parse: three numbers without leading zeros, optional pre-release and
// build identifiers. The error says what is wrong and where.
Result<SemVer> parse_semver(std::string_view text);

} // namespace shell
