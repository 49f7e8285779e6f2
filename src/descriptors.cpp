/*
 * Handles the descriptors the process inherits. Standard streams that are closed get the null
 * device. Numbers from a given point upward are closed or marked close-on-exec, through
 * close_range where the kernel has it and otherwise through a loop up to the open-file limit.
 */
#include "src/descriptors.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace launcher {

void open_missing_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Only a descriptor that fcntl reports as EBADF counts as closed; any other failure leaves
        // it alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is `fd`, since those below it are open.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd)
            ::close(null);
    }
}

void keep_inherited_descriptors_from_children() {
    for_descriptors_from(STDERR_FILENO + 1, DescriptorAction::MarkCloseOnExec);
}

void for_descriptors_from(int first, DescriptorAction action) {
    const bool close = action == DescriptorAction::Close;
    // The upper bound ~0U covers every number; flag 0 closes, while CLOSE_RANGE_CLOEXEC only
    // marks.
    if (::syscall(SYS_close_range, first, ~0U, close ? 0 : CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.9 (5.11 for the flag): every number up to the limit.
    rlimit limit{};
    // Without a finite soft limit, the numbers below 65536 are tried.
    const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? limit.rlim_cur
                           : 65536;
    for (rlim_t fd = rlim_t(first); fd < end; ++fd) {
        if (close) {
            ::close(int(fd));
        } else if (const int flags = ::fcntl(int(fd), F_GETFD); flags != -1) {
            ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

} // namespace launcher
