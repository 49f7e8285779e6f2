/*
 * Parses, prints and orders Semantic Versioning strings. parse_semver walks the text with one
 * shared position: read_number for each of the three numbers, then read_identifiers after '-' and
 * after '+', each stopping at the first character it cannot take, and it fails unless the whole
 * text was used. compare ranks the parsed fields by precedence and ignores build metadata, while
 * to_string writes the fields back joined with '.', '-' and '+'.
 */
#include "shell/semver.h"

#include <charconv>
#include <tuple>

namespace shell {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Error error_at(std::string_view text, std::size_t position, std::string_view what) {
    return Error{std::string(what) + " at position " + std::to_string(position) + " of \"" +
                 std::string(text) + "\""};
}

// Reads one of the three version numbers starting at `pos`.
Result<std::uint64_t> read_number(std::string_view text, std::size_t& pos, std::string_view name) {
    const std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos]))
        ++pos;
    if (pos == start)
        return error_at(text, start, "expected the " + std::string(name) + " version number");
    // A lone "0" is allowed but "01" is rejected; from_chars then fails only on overflow, so
    // "18446744073709551616", one above the uint64 maximum, is reported as too large.
    if (text[start] == '0' && pos - start > 1)
        return error_at(text, start,
                        "leading zero in the " + std::string(name) + " version number");
    std::uint64_t value = 0;
    auto [end, code] = std::from_chars(text.data() + start, text.data() + pos, value);
    if (code != std::errc())
        return error_at(text, start, "the " + std::string(name) + " version number is too large");
    return value;
}

// Reads dot-separated identifiers up to `stop` (or the end).
Result<std::vector<std::string>> read_identifiers(std::string_view text, std::size_t& pos,
                                                  bool numeric_rules, std::string_view kind) {
    std::vector<std::string> identifiers;
    while (true) {
        const std::size_t start = pos;
        bool all_digits = true;
        while (pos < text.size() && is_identifier_char(text[pos])) {
            all_digits = all_digits && is_digit(text[pos]);
            ++pos;
        }
        // Catches an empty identifier after '-', '+' or '.', as in "1.2.3-" or "1.2.3-a..b".
        if (pos == start)
            return error_at(text, start, "empty " + std::string(kind) + " identifier");
        // Only pre-release identifiers are checked: "01" is rejected there but allowed in build
        // metadata, and "0a" passes since it is not all digits.
        if (numeric_rules && all_digits && text[start] == '0' && pos - start > 1)
            return error_at(text, start, "leading zero in a numeric pre-release identifier");
        identifiers.emplace_back(text.substr(start, pos - start));
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            continue;
        }
        // Returns at the first character that is neither an identifier character nor '.', such as
        // the '+' that starts build metadata; parse_semver decides whether that character is
        // allowed.
        return identifiers;
    }
}

bool is_numeric(const std::string& s) {
    for (char c : s)
        if (!is_digit(c))
            return false;
    return true;
}

} // namespace

Result<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    std::size_t pos = 0;
    const char* names[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return error_at(text, pos,
                                "expected '.' before the " + std::string(names[i]) +
                                    " version number");
            ++pos;
        }
        auto number = read_number(text, pos, names[i]);
        if (!number)
            return number.error();
        *fields[i] = number.value();
    }
    if (pos < text.size() && text[pos] == '-') {
        ++pos;
        auto pre = read_identifiers(text, pos, true, "pre-release");
        if (!pre)
            return pre.error();
        version.pre_release = std::move(pre).value();
    }
    if (pos < text.size() && text[pos] == '+') {
        ++pos;
        auto build = read_identifiers(text, pos, false, "build metadata");
        if (!build)
            return build.error();
        version.build = std::move(build).value();
    }
    // For example "1.2.3 " fails here with the space at position 5, while "1.2.3-a+b-c" parses,
    // since '-' is an identifier character inside build metadata.
    if (pos != text.size())
        return error_at(text, pos, "unexpected character '" + std::string(1, text[pos]) + "'");
    return version;
}

std::string SemVer::to_string() const {
    std::string text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i)
        text += (i == 0 ? "-" : ".") + pre_release[i];
    for (std::size_t i = 0; i < build.size(); ++i)
        text += (i == 0 ? "+" : ".") + build[i];
    return text;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        c != 0)
        return c;
    // A version without pre-release identifiers ranks above one with them.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() <=> b.pre_release.empty();
    // Both lists are non-empty here. Numeric identifiers compare by length first, which matches
    // numeric order only because parse_semver forbids leading zeros, so "9" < "10"; a numeric
    // identifier ranks below an alphanumeric one, and the rest compare character by character.
    for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
        const std::string& x = a.pre_release[i];
        const std::string& y = b.pre_release[i];
        const bool x_num = is_numeric(x), y_num = is_numeric(y);
        std::strong_ordering c = std::strong_ordering::equal;
        if (x_num && y_num)
            c = x.size() != y.size() ? x.size() <=> y.size() : x.compare(y) <=> 0;
        else if (x_num != y_num)
            c = x_num ? std::strong_ordering::less : std::strong_ordering::greater;
        else
            c = x.compare(y) <=> 0;
        if (c != 0)
            return c;
    }
    // Equal up to the shorter list, the longer one ranks higher: 1.0.0-alpha < 1.0.0-alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

} // namespace shell
