#pragma once
// The compiled-in record that the window shell is started with.

#include "shell/context.h"

#include <memory>
#include <stdexcept>
#include <string_view>

namespace context {

inline constexpr std::string_view kProductName = "Mevo Tavimor";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "org.mevo.tavimor";

// Why a build of the context failed; what() is the text to report.
class BuildFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The shell's settings as this program compiles them in.
shell::Config configuration_record();

// Builds the whole record around the given asset table. Throws BuildFailure
// when the version text is not a semantic version; everything built so far is
// released on the way out.
shell::ApplicationContext build_application_context(std::unique_ptr<shell::Assets> assets,
                                                    std::string_view version_text = kVersion);

} // namespace context
