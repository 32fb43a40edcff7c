// A write is split at page borders only; the direct descriptor is checked
// to lead to the same file as the first, so that a name swapped in
// between cannot take the writes.
#include "direct_writes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>


namespace prvosito {

namespace {

// 0 when `fd` and `other` hold the same file, ESTALE when they do not, or
// the errno of the fstat that failed.
int same_file_error(int fd, int other)
{
    struct stat one {};
    struct stat two {};
    if (::fstat(fd, &one) != 0 || ::fstat(other, &two) != 0) return errno;
    return one.st_dev == two.st_dev && one.st_ino == two.st_ino ? 0 : ESTALE;
}

// Direct where the file system takes it, else through the page cache.
bool write_direct(int fd, int direct_fd, const char* data, std::size_t bytes, std::int64_t offset)
{
    if (pwrite_all(direct_fd, data, bytes, offset)) return true;
    return errno == EINVAL && pwrite_all(fd, data, bytes, offset);
}

}  // namespace

std::optional<run_failure> open_for_direct_writes(int fd, const std::string& path, int& direct_fd)
{
    direct_fd = ::open(path.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
    if (direct_fd < 0) {
        if (errno == EINVAL) return std::nullopt;  // no direct writes on this file system
        return file_failure("nepodarilo sa otvorit subor", path, errno);
    }
    const int error = same_file_error(fd, direct_fd);
    if (error == 0) return std::nullopt;
    ::close(direct_fd);
    direct_fd = -1;
    return file_failure("nepodarilo sa otvorit subor", path, error);
}

bool write_through_pages(int fd, int direct_fd, const void* data, std::size_t bytes, std::int64_t offset)
{
    const auto* bytes_at = static_cast<const char*>(data);
    const std::int64_t end = offset + static_cast<std::int64_t>(bytes);
    const std::int64_t pages_from = std::min(end, (offset + DIRECT_WRITE_ALIGNMENT - 1) / DIRECT_WRITE_ALIGNMENT * DIRECT_WRITE_ALIGNMENT);
    const std::int64_t pages_to = std::max(pages_from, end / DIRECT_WRITE_ALIGNMENT * DIRECT_WRITE_ALIGNMENT);
    if (direct_fd < 0 || pages_to == pages_from) return pwrite_all(fd, data, bytes, offset);
    const auto part = [&](std::int64_t from, std::int64_t to) { return static_cast<std::size_t>(to - from); };
    return (pages_from == offset || pwrite_all(fd, bytes_at, part(offset, pages_from), offset)) &&
           write_direct(fd, direct_fd, bytes_at + (pages_from - offset), part(pages_from, pages_to), pages_from) &&
           (pages_to == end || pwrite_all(fd, bytes_at + (pages_to - offset), part(pages_to, end), pages_to));
}

}  // namespace prvosito
