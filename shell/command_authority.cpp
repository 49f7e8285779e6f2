#include "shell/command_authority.h"

namespace shell {

CommandAuthority::CommandAuthority(ManifestMap manifests, ResolvedGrant grant)
    : manifests_(std::move(manifests)), grant_(std::move(grant)) {}

} // namespace shell
