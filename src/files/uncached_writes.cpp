// The flag is named here by its value, since the C library of many
// systems that run the program is older than the kernel that takes it; an
// older kernel refuses a flag it does not know with EOPNOTSUPP, and a file
// system without it (tmpfs, some network ones) the same way.
#include "uncached_writes.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/uio.h>

namespace prvosito {

namespace {

constexpr int UNCACHED_WRITE_FLAG = 0x80;  // RWF_DONTCACHE, Linux 6.14

}  // namespace

uncached_write pwrite_uncached_all(int fd, const void* data, std::size_t bytes, std::int64_t offset)
{
    auto* at = static_cast<char*>(const_cast<void*>(data));
    bool any_written = false;
    while (bytes > 0) {
        iovec piece{at, bytes};
        const ssize_t written = ::pwritev2(fd, &piece, 1, static_cast<off_t>(offset), UNCACHED_WRITE_FLAG);
        if (written < 0) {
            if (errno == EINTR) continue;
            const bool refused = !any_written && (errno == EOPNOTSUPP || errno == EINVAL);
            return refused ? uncached_write::refused : uncached_write::failed;
        }
        any_written = true;
        at += written;
        offset += written;
        bytes -= static_cast<std::size_t>(written);
    }
    return uncached_write::written;
}

bool drop_written(int fd, std::int64_t offset, std::int64_t bytes)
{
    constexpr unsigned wait_for_write_back =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (::sync_file_range(fd, offset, bytes, wait_for_write_back) != 0) return false;
    // Advice only: a kernel that keeps the pages costs memory, not bytes.
    ::posix_fadvise(fd, offset, bytes, POSIX_FADV_DONTNEED);
    return true;
}

}  // namespace prvosito
