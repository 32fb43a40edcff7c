// The hold is kept to system calls alone, so that it never waits on a lock
// (malloc's, say) that an interrupted thread holds; the failure is worded
// after it.
#include "fresh_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "cleanup.hpp"
#include "file_io.hpp"

namespace prvosito {

namespace {

// The descriptor, or -errno.
int create_file_unheld(const std::string& path, unsigned mode)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -errno;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    return fd >= 0 ? fd : -errno;
}

}  // namespace

std::optional<int> create_fresh_file(const std::string& path, unsigned mode, run_failure& failure)
{
    int fd_or_error = 0;
    {
        const cleanup_hold hold;
        fd_or_error = create_file_unheld(path, mode);
    }
    if (fd_or_error >= 0) return fd_or_error;
    failure = file_failure("nepodarilo sa vytvorit subor", path, -fd_or_error);
    return std::nullopt;
}

}  // namespace prvosito
