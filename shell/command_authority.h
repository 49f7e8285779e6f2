#pragma once
// The authority that decides each command a page sends against the resolved grant.

#include "shell/acl.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Where the calling page comes from, as the shell saw it (never as the page says).
struct PageOrigin {
    bool local = false; // on the application origin
    std::string url;    // the page's address; what remote patterns are matched against
};

// One command's answer from the authority, read under its lock.
struct AccessCheck {
    std::optional<std::vector<GrantEntry>> allowed_by; // nothing: no access
    bool app_acl = false;
};

class CommandAuthority {
public:
    // Takes both halves over whole; does not fail.
    CommandAuthority(ManifestMap manifests, ResolvedGrant grant);

    // Runs the access query for `command` (exactly as the page sent it) and
    // reads the application-ACL flag, holding the lock for just that.
    AccessCheck check(std::string_view command, std::string_view window_label,
                      std::string_view webview_label, const PageOrigin& origin) const;

    // Nothing writes the data after construction, so these need no lock.
    const ManifestMap& manifests() const { return manifests_; }
    const ResolvedGrant& grant() const { return grant_; }

private:
    // The grant entries that allow the call, or nothing when none does or a
    // denying entry matches; the caller holds the lock.
    std::optional<std::vector<GrantEntry>> resolve_access(std::string_view command,
                                                          std::string_view window_label,
                                                          std::string_view webview_label,
                                                          const PageOrigin& origin) const;

    // Held in a box so that the authority stays movable.
    std::unique_ptr<std::mutex> lock_ = std::make_unique<std::mutex>();
    ManifestMap manifests_;
    ResolvedGrant grant_;
};

// Whether `text` matches `pattern`, in which "*" stands for any run of characters.
bool matches_pattern(std::string_view pattern, std::string_view text);

} // namespace shell
