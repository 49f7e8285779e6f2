// The program's allocation functions: a failed allocation is reported with its
// size and aborts the process at once, without unwinding anything.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Reports the failed size on standard error with a plain write and then aborts, so no handler or
// destructor runs and nothing further is allocated.
[[noreturn]] void allocation_failed(std::size_t size) {
    // No allocation may happen here, so the text is formatted on the stack.
    char line[64];
    int length = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
    // snprintf returns the length of the whole text: 21 characters before the number, at most 20
    // digits and 14 after, so at most 55 bytes, which fits in 64.
    if (length > 0) {
        [[maybe_unused]] const auto written = write(STDERR_FILENO, line, std::size_t(length));
    }
    std::abort();
}

void* checked_alloc(std::size_t size) {
    // A zero-byte request asks for one byte, since malloc(0) may return null, which would read as
    // a failure.
    void* memory = std::malloc(size ? size : 1);
    if (!memory)
        allocation_failed(size);
    return memory;
}

void* checked_aligned_alloc(std::size_t size, std::align_val_t alignment) {
    void* memory = nullptr;
    // posix_memalign needs an alignment that is a multiple of sizeof(void*), and it reports
    // failure by a non-zero return rather than through errno.
    if (posix_memalign(&memory, std::max(std::size_t(alignment), sizeof(void*)), size ? size : 1))
        allocation_failed(size);
    return memory;
}

} // namespace

void* operator new(std::size_t size) {
    return checked_alloc(size);
}
void* operator new[](std::size_t size) {
    return checked_alloc(size);
}
// The nothrow forms never return null either: a failure aborts just as in the throwing forms.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return checked_alloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return checked_alloc(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return checked_aligned_alloc(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return checked_aligned_alloc(size, alignment);
}
// Each form releases with free, which serves memory from both malloc and posix_memalign.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
