/*
 * Owns one descriptor number and closes it on destruction when it is non-negative; a move hands
 * the number over and leaves -1, meaning none, behind.
 */
#pragma once
// Owner of one file descriptor.

#include <unistd.h>

#include <utility>

namespace shell {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // The old descriptor is swapped into the by-value parameter and closes when that parameter is
    // destroyed.
    UniqueFd& operator=(UniqueFd other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~UniqueFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

} // namespace shell
