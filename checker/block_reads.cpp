// A block is read into a buffer that starts at the aligned file offset at
// or below its first value, so that a direct read lands the values where a
// plain one would: the caller's view is the same either way. Whatever a
// direct read does not bring (the file's end, a read cut short) is read
// plainly, and so is every block once the file system refuses direct
// reads with EINVAL.
#include "block_reads.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tunables.hpp"

namespace prvosito {

namespace {

constexpr auto ALIGNMENT = static_cast<std::int64_t>(DIRECT_READ_ALIGNMENT);

std::int64_t page_bytes()
{
    static const std::int64_t page = std::max<long>(::sysconf(_SC_PAGESIZE), 1);
    return page;
}

std::int64_t* aligned_values(std::size_t max_values)
{
    // Room for an aligned start before the first value and an aligned end after the last.
    const std::size_t bytes = max_values * sizeof(std::int64_t) + 2 * DIRECT_READ_ALIGNMENT;
    return static_cast<std::int64_t*>(::operator new[](bytes, std::align_val_t{DIRECT_READ_ALIGNMENT}));
}

}  // namespace

block_reader::block_reader(const prime_file& file, std::size_t max_values)
    : file_(file),
      buffer_(aligned_values(max_values)),
      resident_(max_values * sizeof(std::int64_t) / static_cast<std::size_t>(page_bytes()) + 2),
      direct_(CHECK_READS_PAST_CACHE && file.direct_descriptor() >= 0)
{
}

std::variant<std::span<const std::int64_t>, run_failure> block_reader::read(std::int64_t first, std::size_t count)
{
    if (count == 0) return std::span<const std::int64_t>{};
    const std::int64_t from = first * VALUE_BYTES;
    const std::int64_t to = from + static_cast<std::int64_t>(count) * VALUE_BYTES;
    const std::int64_t aligned_from = from / ALIGNMENT * ALIGNMENT;
    const std::span<std::int64_t> values(buffer_.get() + (from - aligned_from) / VALUE_BYTES, count);
    if (direct_ && !is_cached(from, to)) {
        if (auto failure = read_direct(from, to, aligned_from)) return *failure;
    } else if (!pread_all(file_.descriptor(), values.data(), count * sizeof(std::int64_t), from)) {
        return read_failure(file_.path(), errno);
    }
    decode_values(values);
    return std::span<const std::int64_t>(values);
}

// Whether every page of bytes [from, to) is in the page cache. A map that
// is never touched reads nothing; a file that cannot be mapped counts as
// not cached, which only means that it is read directly.
bool block_reader::is_cached(std::int64_t from, std::int64_t to)
{
    const std::int64_t start = from / page_bytes() * page_bytes();
    const auto length = static_cast<std::size_t>(to - start);
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, file_.descriptor(), start);
    if (map == MAP_FAILED) return false;
    const bool answered = ::mincore(map, length, resident_.data()) == 0;
    ::munmap(map, length);
    const auto pages = static_cast<std::ptrdiff_t>((static_cast<std::int64_t>(length) + page_bytes() - 1) / page_bytes());
    return answered && std::all_of(resident_.begin(), resident_.begin() + pages, [](unsigned char page) { return (page & 1) != 0; });
}

// Bytes [from, to) into the buffer, which starts at `aligned_from`, past the
// page cache as far as the direct read goes.
std::optional<run_failure> block_reader::read_direct(std::int64_t from, std::int64_t to, std::int64_t aligned_from)
{
    const std::int64_t aligned_to = (to + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
    auto* bytes = reinterpret_cast<char*>(buffer_.get());
    ssize_t got = 0;
    do {
        got = ::pread(file_.direct_descriptor(), bytes, static_cast<std::size_t>(aligned_to - aligned_from), aligned_from);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        if (errno != EINVAL) return read_failure(file_.path(), errno);
        direct_ = false;  // refused for this file: plain reads from here on
        got = 0;
    }
    const std::int64_t rest = std::max(aligned_from + got, from);
    if (rest >= to) return std::nullopt;
    if (!pread_all(file_.descriptor(), bytes + (rest - aligned_from), static_cast<std::size_t>(to - rest), rest)) {
        return read_failure(file_.path(), errno);
    }
    return std::nullopt;
}

}  // namespace prvosito
