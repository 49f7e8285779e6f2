/*
 * Tests shell::parse_semver against lists of valid and invalid version texts, checks the wording
 * of its error messages, and checks that shell::compare orders versions by precedence. Each valid
 * text must also print back unchanged through to_string, so parsing and formatting are checked
 * together.
 */
#include "shell/semver.h"

#include <gtest/gtest.h>

namespace {

// One expected parse: the three numeric parts plus the dot-separated pre-release and build
// identifiers, each kept as text.
struct Valid {
    const char* text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
};

TEST(SemVer, ParsesValidTexts) {
    // The last case is the largest std::uint64_t value as the major number; one more than it is in
    // the rejected list.
    const Valid cases[] = {
        {"0.1.0", 0, 1, 0, {}, {}},
        {"1.2.3", 1, 2, 3, {}, {}},
        {"10.20.30", 10, 20, 30, {}, {}},
        {"1.0.0-alpha", 1, 0, 0, {"alpha"}, {}},
        {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
        {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
        {"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, {}},
        {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
        {"1.0.0-alpha+001", 1, 0, 0, {"alpha"}, {"001"}},
        {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
        {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
        {"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, {}},
        {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, {}, {}},
    };
    for (const Valid& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = shell::parse_semver(c.text);
        ASSERT_TRUE(parsed) << parsed.error().description;
        const shell::SemVer& v = parsed.value();
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.patch, c.patch);
        EXPECT_EQ(v.pre_release, c.pre);
        EXPECT_EQ(v.build, c.build);
        // Round trip: build identifiers such as 001 keep their leading zeros, so the printed form
        // matches the input exactly.
        EXPECT_EQ(v.to_string(), c.text);
    }
}

TEST(SemVer, RejectsInvalidTexts) {
    // Rejected for, among others: missing or extra parts, a leading v or sign, leading zeros in
    // numbers or numeric pre-release identifiers, empty identifiers, surrounding spaces,
    // characters other than letters, digits and hyphens, and a number past the uint64_t range.
    const char* cases[] = {
        "0.1",
        "1",
        "v0.1.0",
        "01.1.0",
        "0.01.0",
        "0.1.00",
        "",
        "1.2.3-",
        "1.2.3+",
        "1.2.3-0123",
        "1.2.3-01.1",
        "1.2.3-a..b",
        "1.2.3-a b",
        "1.2.3.4",
        " 1.2.3",
        "1.2.3 ",
        "1.2.3-+",
        "1.2.3+a+b",
        "-1.2.3",
        "1.2.3-alpha_1",
        "a.b.c",
        "1.2.x",
        "18446744073709551616.0.0",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto parsed = shell::parse_semver(text);
        ASSERT_FALSE(parsed);
        EXPECT_FALSE(parsed.error().description.empty());
    }
}

TEST(SemVer, ErrorSaysWhatIsWrongAndWhere) {
    // Positions are zero-based offsets into the text: in 0.01.0 the minor number starts at index
    // 2.
    EXPECT_EQ(shell::parse_semver("v0.1.0").error().description,
              "expected the major version number at position 0 of \"v0.1.0\"");
    EXPECT_EQ(shell::parse_semver("0.01.0").error().description,
              "leading zero in the minor version number at position 2 of \"0.01.0\"");
}

TEST(SemVer, PrecedenceFollowsTheStandard) {
    const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                             "1.1.0",       "2.0.0"};
    // Only neighbours are compared, which for a strict order is enough to prove the whole list
    // sorted: pre-releases precede the release, numeric identifiers compare as numbers (2 before
    // 11), and fewer identifiers rank lower when the rest are equal.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        SCOPED_TRACE(ordered[i]);
        EXPECT_TRUE(shell::compare(shell::parse_semver(ordered[i]).value(),
                                   shell::parse_semver(ordered[i + 1]).value()) < 0);
    }
    // Build metadata plays no part in equality, so +build.1 makes no difference.
    EXPECT_EQ(shell::parse_semver("1.0.0+build.1").value(), shell::parse_semver("1.0.0").value());
}

} // namespace
