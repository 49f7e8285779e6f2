/*
 * Decides whether a page may run a command by matching the resolved grant's entries for that
 * command name against the calling window, webview and page origin. `check` holds the authority's
 * lock around `resolve_access` and the read of the application-ACL flag. A matching deny entry
 * always wins. Otherwise the result is the list of matching allow entries, or nothing when there
 * are none.
 */
#include "shell/command_authority.h"

#include <algorithm>

namespace shell {
namespace {

bool names(const std::vector<std::string>& labels, std::string_view label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// An entry applies when it names the window label or the webview label. After that, a local page
// depends only on the entry's local_origin flag, and a remote page on any remote pattern matching
// its full address.
bool entry_matches(const GrantEntry& entry, std::string_view window_label,
                   std::string_view webview_label, const PageOrigin& origin) {
    if (!names(entry.windows, window_label) && !names(entry.webviews, webview_label))
        return false;
    if (origin.local)
        return entry.local_origin;
    return std::any_of(
        entry.remote_origins.begin(), entry.remote_origins.end(),
        [&](const std::string& pattern) { return matches_pattern(pattern, origin.url); });
}

} // namespace

// Example: pattern "a*c" against "abbc": the star is recorded at text index 1, fails twice on 'b',
// retries from index 2 and then 3, then matches 'c' and ends with the pattern used up, so the
// result is true.
bool matches_pattern(std::string_view pattern, std::string_view text) {
    // Greedy glob with one backtrack point: the last "*" seen.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    // Leftover stars match an empty run, so "ab*" matches "ab".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

CommandAuthority::CommandAuthority(ManifestMap manifests, ResolvedGrant grant)
    : manifests_(std::move(manifests)), grant_(std::move(grant)) {}

AccessCheck CommandAuthority::check(std::string_view command, std::string_view window_label,
                                    std::string_view webview_label,
                                    const PageOrigin& origin) const {
    std::lock_guard<std::mutex> hold(*lock_);
    AccessCheck answer;
    answer.allowed_by = resolve_access(command, window_label, webview_label, origin);
    answer.app_acl = grant_.app_acl;
    return answer;
}

std::optional<std::vector<GrantEntry>>
CommandAuthority::resolve_access(std::string_view command, std::string_view window_label,
                                 std::string_view webview_label, const PageOrigin& origin) const {
    // A command name missing from the map yields an empty list, so an unknown command is never
    // allowed.
    auto matching = [&](const std::map<std::string, std::vector<GrantEntry>>& commands) {
        std::vector<GrantEntry> found;
        if (auto it = commands.find(std::string(command)); it != commands.end()) {
            for (const GrantEntry& entry : it->second) {
                if (entry_matches(entry, window_label, webview_label, origin))
                    found.push_back(entry);
            }
        }
        return found;
    };
    // Any matching deny entry refuses the call, even when allow entries also match.
    if (!matching(grant_.denied_commands).empty())
        return std::nullopt;
    std::vector<GrantEntry> allowed = matching(grant_.allowed_commands);
    if (allowed.empty())
        return std::nullopt;
    return allowed;
}

} // namespace shell
