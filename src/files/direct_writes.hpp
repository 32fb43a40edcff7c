// Writes past the page cache, where the user's setting asks for them
// (PRVOSITO_WRITES=direct, for a disk whose direct path is its fastest).
// Each write's whole pages go straight to the disk (O_DIRECT) through a
// second descriptor of the staging file, and only the partial pages at a
// piece's two ends, which the neighbouring pieces share, go through the
// page cache, where the kernel joins them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "file_io.hpp"

namespace prvosito {

// The alignment of a direct write's memory, offset and length: a page,
// which covers the logical block of every common disk.
inline constexpr std::int64_t DIRECT_WRITE_ALIGNMENT = 4096;

// A second descriptor of the file open as `fd` under `path` (a name in the
// current folder), for direct writes; -1 where the file system takes none.
// A name that no longer leads to the same file is a failure.
std::optional<run_failure> open_for_direct_writes(int fd, const std::string& path, int& direct_fd);

// pwrite_all of [offset, offset + bytes) from `data`, whose address lies as
// far past a multiple of DIRECT_WRITE_ALIGNMENT as `offset` does: the whole
// pages through `direct_fd` (where it is not -1), the rest through `fd`. A
// direct write the disk refuses for its alignment goes through `fd` too.
bool write_through_pages(int fd, int direct_fd, const void* data, std::size_t bytes, std::int64_t offset);

}  // namespace prvosito
