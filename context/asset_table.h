#pragma once
// The compiled-in files of the start page folder and the default window icon.

#include "shell/assets.h"
#include "shell/context.h"

#include <memory>

namespace context {

// The embedded asset table, built from compiled-in data.
std::unique_ptr<shell::Assets> make_asset_table();

// The 32 by 32 default window icon, decoded from the program's icon when it was built.
shell::Icon default_window_icon();

} // namespace context
