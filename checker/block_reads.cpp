// A block is read into a buffer that starts at the aligned file offset at
// or below its first value, so that a direct read lands the values where a
// plain one would: the caller's view is the same whichever way it went.
// Whatever a direct read does not bring (the file's end, a read cut short)
// is read plainly, and so is every block once the file system refuses
// direct reads with EINVAL. The uncached flag is named by its value, since
// the C library of many systems is older than the kernel that takes it; a
// kernel or file system without it refuses it with EOPNOTSUPP (or EINVAL),
// and the reader then goes the direct way for good.
//
// The read-ahead thread holds one block at a time, in a buffer of its
// own, which the reader takes as its current one once the caller asks for
// that block; a block read ahead and not asked for is dropped, its failure
// with it. The thread is started at the first block read ahead, so a warm
// file never starts one, and a thread that cannot be started only means
// that every block is read when it is asked for.
#include "block_reads.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "tunables.hpp"

namespace prvosito {

namespace {

constexpr auto ALIGNMENT = static_cast<std::int64_t>(DIRECT_READ_ALIGNMENT);
constexpr int UNCACHED_READ_FLAG = 0x80;  // RWF_DONTCACHE, Linux 6.14

std::int64_t aligned_down(std::int64_t offset)
{
    return offset / ALIGNMENT * ALIGNMENT;
}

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

// `file` opened again as a description of its own, or -1 where that
// fails (no /proc, no descriptor left), which only means sharing the
// file's. The magic link opens the very file the descriptor holds, whatever
// its path names now; the check that it is the same one costs nothing.
int reopened(const prime_file& file)
{
    if (!CHECK_READERS_REOPEN) return -1;
    return open_same_file("/proc/self/fd/" + std::to_string(file.descriptor()), 0, file.descriptor());
}

char* bytes_of(const std::unique_ptr<std::int64_t[], block_reader_free>& buffer)
{
    return reinterpret_cast<char*>(buffer.get());
}

}  // namespace

block_reader::block_reader(const prime_file& file, std::size_t max_values)
    : file_(file),
      buffer_(aligned_values(max_values)),
      ahead_buffer_(aligned_values(max_values)),
      resident_(max_values * sizeof(std::int64_t) / static_cast<std::size_t>(page_bytes()) + 2),
      uncached_(CHECK_READS_UNCACHED),
      direct_(CHECK_READS_PAST_CACHE && file.direct_descriptor() >= 0),
      reopened_(uncached_ ? reopened(file) : -1)
{
    // A run reads its blocks in order, so the kernel may read ahead of an
    // uncached read twice as far as it would; only advice, which a file
    // system may ignore.
    if (uncached_) ::posix_fadvise(uncached_descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

block_reader::own_descriptor::~own_descriptor()
{
    if (fd_ >= 0) ::close(fd_);
}

int block_reader::uncached_descriptor() const
{
    return reopened_.get() >= 0 ? reopened_.get() : file_.descriptor();
}

// The read-ahead thread, the last member, is stopped and joined first, so
// its read into ahead_buffer_ ends before the buffer goes.
block_reader::~block_reader()
{
    if (whole_map_ != nullptr) ::munmap(whole_map_, static_cast<std::size_t>(file_.size_bytes()));
}

std::variant<std::span<const std::int64_t>, run_failure> block_reader::read(std::int64_t first, std::size_t count)
{
    if (count == 0) return std::span<const std::int64_t>{};
    const std::int64_t from = first * VALUE_BYTES;
    const std::int64_t to = from + static_cast<std::int64_t>(count) * VALUE_BYTES;
    const std::int64_t aligned_from = aligned_down(from);
    std::optional<run_failure> failure;
    if (take_ahead(from, to, failure)) {
        if (!failure) std::swap(buffer_, ahead_buffer_);
    } else if (read_plainly(from, to)) {
        failure = read_plain(from, to, bytes_of(buffer_) + (from - aligned_from));
    } else {
        failure = read_cold(from, to, bytes_of(buffer_));
    }
    if (failure) return *std::move(failure);
    const std::span<std::int64_t> values(buffer_.get() + (from - aligned_from) / VALUE_BYTES, count);
    decode_values(values);
    return std::span<const std::int64_t>(values);
}

void block_reader::read_ahead(std::int64_t first, std::size_t count)
{
    const std::int64_t from = first * VALUE_BYTES;
    const std::int64_t to = from + static_cast<std::int64_t>(count) * VALUE_BYTES;
    // A cached block is a copy from memory, which a thread of its own would
    // only make compete with the checking.
    if (!CHECK_READS_AHEAD || count == 0 || (!uncached_ && !direct_) || is_cached(from, to)) return;
    std::optional<run_failure> dropped;
    take_ahead(-1, -1, dropped);  // one block ahead at a time
    if (!ahead_thread_.joinable()) {
        try {
            ahead_thread_ = std::jthread([this](std::stop_token stop) { read_ahead_blocks(std::move(stop)); });
        } catch (const std::system_error&) {
            return;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(ahead_mutex_);
        ahead_ = ahead_block{from, to, true, false, std::nullopt};
    }
    ahead_changed_.notify_all();
}

// Whether the block read ahead was bytes [from, to), with its failure;
// waits until the thread has read it, whichever block it was.
bool block_reader::take_ahead(std::int64_t from, std::int64_t to, std::optional<run_failure>& failure)
{
    std::unique_lock<std::mutex> lock(ahead_mutex_);
    if (!ahead_.asked) return false;
    ahead_changed_.wait(lock, [this] { return ahead_.done; });
    const bool same = ahead_.from == from && ahead_.to == to;
    failure = std::move(ahead_.failure);
    ahead_ = ahead_block{};
    return same;
}

void block_reader::read_ahead_blocks(std::stop_token stop)
{
    for (;;) {
        std::unique_lock<std::mutex> lock(ahead_mutex_);
        if (!ahead_changed_.wait(lock, stop, [this] { return ahead_.asked && !ahead_.done; })) return;
        const std::int64_t from = ahead_.from;
        const std::int64_t to = ahead_.to;
        lock.unlock();
        std::optional<run_failure> failure = read_cold(from, to, bytes_of(ahead_buffer_));
        lock.lock();
        ahead_.failure = std::move(failure);
        ahead_.done = true;
        lock.unlock();
        ahead_changed_.notify_all();
    }
}

// Whether bytes [from, to) are read with a plain pread: where uncached
// reads are refused, and the block is wholly cached or direct reads are
// refused too. Called on the caller's thread only (mincore's answer is a
// member).
bool block_reader::read_plainly(std::int64_t from, std::int64_t to)
{
    return !uncached_ && (!direct_ || is_cached(from, to));
}

// Bytes [from, to) into `bytes`, a buffer that starts at the aligned
// offset at or below `from`, without keeping them in the page cache:
// uncached, or else past the cache, or else (both refused) plainly.
std::optional<run_failure> block_reader::read_cold(std::int64_t from, std::int64_t to, char* bytes)
{
    std::optional<run_failure> failure;
    if (uncached_ && read_uncached(from, to, bytes + (from - aligned_down(from)), failure)) return failure;
    if (direct_) return read_direct(from, to, bytes);
    return read_plain(from, to, bytes + (from - aligned_down(from)));
}

// Bytes [from, to) into `into` by a plain pread, through the page cache.
std::optional<run_failure> block_reader::read_plain(std::int64_t from, std::int64_t to, char* into)
{
    if (pread_all(file_.descriptor(), into, static_cast<std::size_t>(to - from), from)) return std::nullopt;
    return read_failure(file_.path(), errno);
}

// Bytes [from, to) into `into` by uncached reads, with `failure` set if
// one failed; false, with nothing to count on in `into`, once the kernel
// or the file system refuses them.
bool block_reader::read_uncached(std::int64_t from, std::int64_t to, char* into, std::optional<run_failure>& failure)
{
    while (from < to) {
        iovec piece{into, static_cast<std::size_t>(to - from)};
        const ssize_t got = ::preadv2(uncached_descriptor(), &piece, 1, from, UNCACHED_READ_FLAG);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EOPNOTSUPP || errno == EINVAL)) {
            uncached_ = false;
            return false;
        }
        if (got <= 0) {
            failure = read_failure(file_.path(), got < 0 ? errno : 0);
            return true;
        }
        into += got;
        from += got;
    }
    return true;
}

// Whether every page of bytes [from, to) is in the page cache. A map that
// is never touched reads nothing; a file that cannot be mapped counts as
// not cached, which only means that it is read directly.
bool block_reader::is_cached(std::int64_t from, std::int64_t to)
{
    if (whole_map_ == nullptr && !map_failed_) {
        void* map = ::mmap(nullptr, static_cast<std::size_t>(file_.size_bytes()), PROT_READ, MAP_SHARED, file_.descriptor(), 0);
        map_failed_ = map == MAP_FAILED;
        if (!map_failed_) whole_map_ = static_cast<char*>(map);
    }
    if (whole_map_ == nullptr) return false;
    const std::int64_t start = from / page_bytes() * page_bytes();
    const auto length = static_cast<std::size_t>(to - start);
    const bool answered = ::mincore(whole_map_ + start, length, resident_.data()) == 0;
    const auto pages = static_cast<std::ptrdiff_t>((static_cast<std::int64_t>(length) + page_bytes() - 1) / page_bytes());
    return answered && std::all_of(resident_.begin(), resident_.begin() + pages, [](unsigned char page) { return (page & 1) != 0; });
}

// Bytes [from, to) into `bytes`, a buffer that starts at the aligned
// offset at or below `from`, past the page cache as far as the direct read
// goes.
std::optional<run_failure> block_reader::read_direct(std::int64_t from, std::int64_t to, char* bytes)
{
    const std::int64_t aligned_from = aligned_down(from);
    const std::int64_t aligned_to = (to + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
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
    return read_plain(rest, to, bytes + (rest - aligned_from));
}

}  // namespace prvosito
