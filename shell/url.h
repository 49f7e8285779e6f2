#pragma once
// Absolute URLs, checked before a webview is pointed at them.

#include "shell/result.h"

#include <string>
#include <string_view>

namespace shell {

class Url {
public:
    // Parses an absolute URL; the error describes what is wrong.
    static Result<Url> parse(std::string_view text);

    const std::string& str() const { return text_; }
    const std::string& scheme() const { return scheme_; }

private:
    std::string text_;
    std::string scheme_;
};

} // namespace shell
