// What the tests of the checker's reads need of the page cache: how much
// of a file it holds (mincore over a map that is never touched), and a
// file written back and dropped from it, as a file that was written long
// ago or before a reboot meets its reader.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace page_cache {

// The pages of `path` in the page cache, or -1 where that cannot be told.
inline std::int64_t resident_pages(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const long page = ::sysconf(_SC_PAGESIZE);
    std::int64_t resident = -1;
    void* map = size > 0 ? ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (map != MAP_FAILED) {
        std::vector<unsigned char> pages(static_cast<std::size_t>((size + page - 1) / page));
        if (::mincore(map, static_cast<std::size_t>(size), pages.data()) == 0) {
            resident = 0;
            for (const unsigned char p : pages) resident += p & 1;
        }
        ::munmap(map, static_cast<std::size_t>(size));
    }
    ::close(fd);
    return resident;
}

// Writes `path` back and drops it from the page cache; false where the
// file system keeps it there anyway (tmpfs), so that no read of it is cold.
inline bool make_cold(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool dropped = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return dropped && resident_pages(path) == 0;
}

}  // namespace page_cache
