#pragma once
// Set-up failures end the program at once, with status 101.

#include <string_view>

namespace launcher {

inline constexpr int kFatalStatus = 101;

// Writes "<text>: <error>" to standard error and exits with status 101.
[[noreturn]] void fatal(std::string_view text, std::string_view error);

// The description of an errno value.
std::string_view describe_errno(int error);

} // namespace launcher
