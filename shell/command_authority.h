#pragma once
// The authority that decides each command a page sends against the resolved grant.

#include "shell/acl.h"

#include <memory>
#include <mutex>

namespace shell {

class CommandAuthority {
public:
    // Takes both halves over whole; does not fail.
    CommandAuthority(ManifestMap manifests, ResolvedGrant grant);

    const ManifestMap& manifests() const { return manifests_; }
    const ResolvedGrant& grant() const { return grant_; }

private:
    std::unique_ptr<std::mutex> lock_ = std::make_unique<std::mutex>();
    ManifestMap manifests_;
    ResolvedGrant grant_;
};

} // namespace shell
