#include <gtest/gtest.h>

#include <cstdint>
#include <new>

namespace {

TEST(AllocationDeathTest, FailedAllocationIsReportedWithItsSizeAndAborts) {
    // Volatile, so that the compiler cannot prove the allocation away.
    volatile std::size_t size = std::size_t(1) << 60;
    EXPECT_DEATH(
        {
            char* volatile memory = new char[size];
            memory[0] = 1;
            delete[] memory;
        },
        "^memory allocation of 1152921504606846976 bytes failed\n$");
}

} // namespace
