// Writes through the page cache that do not leave it full: a result
// written once and read, if at all, much later gains nothing from pages
// kept in memory, and on a machine whose host takes freed memory back
// every fresh page of a growing cache costs the writer system time. Two
// ways keep the cache small. Linux 6.14 and later take uncached buffered
// writes (pwritev2 with RWF_DONTCACHE): the pages are dropped as soon as
// they are written back, which the kernel starts at once. Elsewhere the
// writer does it by hand: it starts the write-back of what it wrote and,
// a little later, waits for it and drops those pages (drop_written).
#pragma once

#include <cstddef>
#include <cstdint>

namespace prvosito {

// How an uncached write went.
enum class uncached_write { written, refused, failed };

// pwritev2 of all of [offset, offset + bytes) from `data` with
// RWF_DONTCACHE; `refused` when the kernel or the file system does not take
// the flag (EOPNOTSUPP or EINVAL before anything was written), so that the
// caller writes the same bytes another way; `failed` with errno set.
uncached_write pwrite_uncached_all(int fd, const void* data, std::size_t bytes, std::int64_t offset);

// Waits until [offset, offset + bytes) of `fd` is written back to the
// disk and lets the page cache drop those pages; false with errno set
// when the write-back failed. Pages written again meanwhile stay.
bool drop_written(int fd, std::int64_t offset, std::int64_t bytes);

}  // namespace prvosito
