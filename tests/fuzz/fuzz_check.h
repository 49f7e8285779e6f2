#pragma once
// What a fuzz target does when a property it checks does not hold: says which
// one and aborts, so that libFuzzer keeps the input as a crash.

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void require(bool holds, const char* property) {
    if (holds)
        return;
    std::fprintf(stderr, "property does not hold: %s\n", property);
    std::abort();
}

} // namespace fuzz
