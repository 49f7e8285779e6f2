/*
 * Builds the whole message in one string and writes it with one fwrite call. It flushes, then
 * leaves through std::exit with status 101; describe_errno wraps strerror.
 */
#include "src/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace launcher {

void fatal(std::string_view text, std::string_view error) {
    std::string line;
    line.append(text).append(": ").append(error).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::exit(kFatalStatus);
}

std::string_view describe_errno(int error) {
    return std::strerror(error);
}

} // namespace launcher
