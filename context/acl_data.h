#pragma once
// The access-control data the program compiles in: the standard permission
// manifests of the shell's command groups, and a grant that allows nothing.

#include "shell/acl.h"
#include "shell/command_authority.h"

#include <memory>

namespace context {

// The ten manifests, `core` and one per command group, keyed by name.
shell::ManifestMap core_manifests();

// The grant pages run under: four empty maps and the application-ACL flag off,
// so no page may call a single shell command.
shell::ResolvedGrant resolved_grant();

// The command authority made from both of the above.
std::unique_ptr<shell::CommandAuthority> make_command_authority();

} // namespace context
