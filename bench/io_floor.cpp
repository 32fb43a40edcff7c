// io_floor once|uncached|dropbehind|direct|durable|durable-uncached|durable-direct|read|read-uncached N THREADS
//
// The I/O floors for prvosito: the result written with no prime work at
// all, so that a run's time can be read against what its writing alone
// costs on this disk. tmp.bin (8 * N bytes) is fallocated first.
//
// once: THREADS threads pwrite consecutive 1 MiB pieces at disjoint
// offsets, into the page cache, each thread taking the next piece in the
// file's order. No program that writes the result can beat it; the best of
// its thread counts is the denominator of the benchmark's ratios for plain
// runs.
//
// durable: what prvosito --fsync does with its writes and nothing else.
// Each of THREADS threads writes its own contiguous part in blocks of
// prvosito's write size, at most as many at once as prvosito lets write,
// and starts the write-back of every run of prvosito's write-behind size
// it has written and of its rest (sync_file_range); then fdatasync, and an
// fsync of the folder. The best of its thread counts is the denominator
// for durable runs. IO_FLOOR_WRITE_BEHIND_MIB=M in the environment sets
// another write-behind size, to measure that tunable (0: none, only the
// final fdatasync).
//
// direct: as once, but past the page cache (O_DIRECT, 1 MiB pieces from
// page-aligned memory; the last piece's tail, shorter than a page, is
// written through the page cache). Past the size of memory every byte
// goes to the disk during the run anyway, and a buffered writer then
// spends its time reclaiming the cache it fills.
//
// uncached: as once, with pwritev2's RWF_DONTCACHE (Linux 6.14 and
// later): through the page cache, whose pages are dropped once written
// back, so that the cache never grows past what is in flight.
//
// dropbehind: as once, and every thread keeps the cache small itself, as
// a kernel without RWF_DONTCACHE allows: it starts the write-back of each
// piece it has written (sync_file_range), and of the piece it wrote
// IO_FLOOR_DROP_LAG pieces before (default 8) waits for that write-back
// and drops its pages (POSIX_FADV_DONTNEED).
//
// durable-uncached, durable-direct: uncached and direct followed by
// durable's fdatasync and fsync of the folder, the durable floors of
// those ways.
//
// read: no writing at all: the tmp.bin of N values that is there read once
// past the page cache (O_DIRECT, 1 MiB pieces into page-aligned memory),
// each of THREADS threads taking the next piece in the file's order. The
// floor of reading a result that is not cached: what the checker's reads
// of a cold file are measured against.
//
// read-uncached: as read, through the page cache with preadv2's
// RWF_DONTCACHE (Linux 6.14 and later), so that the kernel reads ahead and
// drops every page once it is copied: the floor of the checker's own way.
//
// For every mode but durable, the environment shapes the pattern, to
// measure the choices of a run past memory or of the checker's reads:
// IO_FLOOR_PIECE_KIB=K moves pieces of K KiB (a multiple of 4), IO_FLOOR_AT_ONCE=W lets at most W threads write
// at once, and IO_FLOOR_SLICES=1 gives each thread a contiguous part of
// its own, as prvosito's workers have when they sieve whole slices,
// instead of the next piece in the file's order.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "contestant.hpp"
#include "tunables.hpp"

namespace {

using contestant::die;

uint64_t setting(const char* name, uint64_t otherwise) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return otherwise;
    const long long value = std::atoll(text);
    if (value <= 0) die(std::string(name) + " must be a positive number");
    return static_cast<uint64_t>(value);
}

// The shape of the writes of once and direct.
struct write_pattern {
    uint64_t piece_bytes;
    unsigned at_once;
    bool slices;
};

write_pattern pattern_of(unsigned threads) {
    write_pattern pattern{setting("IO_FLOOR_PIECE_KIB", 1024) << 10,
                          static_cast<unsigned>(setting("IO_FLOOR_AT_ONCE", threads)),
                          setting("IO_FLOOR_SLICES", 0) == 1};
    if (pattern.piece_bytes % 4096 != 0) die("IO_FLOOR_PIECE_KIB must be a multiple of 4");
    return pattern;
}

int create_result(uint64_t n) {
    int out = ::open("tmp.bin", O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (out < 0) die("open tmp.bin");
    if (::fallocate(out, 0, 0, static_cast<off_t>(n * sizeof(int64_t))) != 0) die("fallocate tmp.bin");
    return out;
}

// Runs `work(piece)` for pieces 0 .. pieces-1 on `threads` threads: each
// taking the next piece as it is free, or with `slices` each its own
// contiguous run of pieces; at most `at_once` of them inside `work`.
template <class Work>
void run_pieces(uint64_t pieces, unsigned threads, const write_pattern& pattern, Work work) {
    std::atomic<uint64_t> next{0};
    std::counting_semaphore<> turns(pattern.at_once);
    const auto take = [&](uint64_t piece) {
        turns.acquire();
        work(piece);
        turns.release();
    };
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; ++k)
        pool.emplace_back([&, k] {
            if (pattern.slices) {
                for (uint64_t piece = pieces * k / threads; piece < pieces * (k + 1) / threads; ++piece) take(piece);
            } else {
                for (uint64_t piece; (piece = next.fetch_add(1)) < pieces;) take(piece);
            }
        });
    for (auto& th : pool) th.join();
}

constexpr int RWF_UNCACHED = 0x80;  // RWF_DONTCACHE, which older C libraries do not name

// Sync_file_range's write-back of [from, from + bytes), waited for when `wait`.
void write_back(int out, uint64_t from, uint64_t bytes, bool wait) {
    const unsigned flags = wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
                                : SYNC_FILE_RANGE_WRITE;
    if (::sync_file_range(out, static_cast<off_t>(from), static_cast<off_t>(bytes), flags) != 0) die("sync_file_range");
}

void end_durably(int out) {
    if (::fdatasync(out) != 0) die("fdatasync tmp.bin");
    const int folder = ::open(".", O_RDONLY | O_DIRECTORY);
    if (folder < 0 || ::fsync(folder) != 0) die("fsync .");
    ::close(folder);
}

// once, uncached (`flags` RWF_DONTCACHE) and dropbehind (`drop_lag` > 0).
void write_once(uint64_t n, unsigned threads, int flags = 0, uint64_t drop_lag = 0, bool durable = false) {
    const int out = create_result(n);
    const write_pattern pattern = pattern_of(threads);
    const uint64_t per_piece = pattern.piece_bytes / sizeof(int64_t);
    const uint64_t bytes = n * sizeof(int64_t);
    run_pieces((n + per_piece - 1) / per_piece, threads, pattern, [&](uint64_t piece) {
        thread_local std::vector<uint64_t> written;  // this thread's pieces whose pages are still cached
        std::vector<int64_t> values(per_piece);
        const uint64_t first = piece * per_piece, count = std::min(per_piece, n - first);
        for (uint64_t i = 0; i < count; ++i) values[i] = static_cast<int64_t>(first + i);
        contestant::pwrite_all(out, values.data(), count * sizeof(int64_t), first * sizeof(int64_t), flags);
        if (drop_lag == 0) return;
        write_back(out, first * sizeof(int64_t), count * sizeof(int64_t), false);
        written.push_back(piece);
        if (written.size() <= drop_lag && first + count < n) return;
        const bool last = first + count == n;
        for (std::size_t k = 0; k < written.size() && (last || k < 1); ++k) {
            const uint64_t at = written[k] * pattern.piece_bytes;
            const uint64_t length = std::min(pattern.piece_bytes, bytes - at);
            write_back(out, at, length, true);
            ::posix_fadvise(out, static_cast<off_t>(at), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
        }
        written.erase(written.begin(), last ? written.end() : written.begin() + 1);
    });
    if (durable) end_durably(out);
    if (::close(out) != 0) die("close tmp.bin");
}

void write_direct(uint64_t n, unsigned threads, bool durable = false) {
    const int buffered = create_result(n);
    const int out = ::open("tmp.bin", O_WRONLY | O_DIRECT);
    if (out < 0) die("open tmp.bin O_DIRECT");
    const write_pattern pattern = pattern_of(threads);
    const uint64_t per_piece = pattern.piece_bytes / sizeof(int64_t), page = 4096;
    const uint64_t bytes = n * sizeof(int64_t);
    run_pieces((n + per_piece - 1) / per_piece, threads, pattern, [&](uint64_t piece) {
        auto* values = static_cast<int64_t*>(std::aligned_alloc(page, pattern.piece_bytes));
        if (values == nullptr) die("aligned_alloc");
        const uint64_t first = piece * per_piece, count = std::min(per_piece, n - first);
        for (uint64_t i = 0; i < count; ++i) values[i] = static_cast<int64_t>(first + i);
        const uint64_t at = first * sizeof(int64_t), length = count * sizeof(int64_t);
        const uint64_t direct = at + length < bytes ? length : length / page * page;
        if (direct > 0) contestant::pwrite_all(out, values, direct, at);
        if (direct < length) contestant::pwrite_all(buffered, reinterpret_cast<char*>(values) + direct, length - direct, at + direct);
        std::free(values);
    });
    if (durable) end_durably(buffered);
    if (::close(out) != 0 || ::close(buffered) != 0) die("close tmp.bin");
}

void read_once(uint64_t n, unsigned threads, bool uncached) {
    const int in = ::open("tmp.bin", uncached ? O_RDONLY : O_RDONLY | O_DIRECT);
    if (in < 0) die(uncached ? "open tmp.bin" : "open tmp.bin O_DIRECT");
    const write_pattern pattern = pattern_of(threads);
    const uint64_t bytes = n * sizeof(int64_t);
    std::atomic<uint64_t> read_bytes{0};
    run_pieces((bytes + pattern.piece_bytes - 1) / pattern.piece_bytes, threads, pattern, [&](uint64_t piece) {
        thread_local std::unique_ptr<char, decltype(&std::free)> buffer(
            static_cast<char*>(std::aligned_alloc(4096, pattern.piece_bytes)), &std::free);
        if (buffer == nullptr) die("aligned_alloc");
        const uint64_t at = piece * pattern.piece_bytes;
        const uint64_t length = std::min(pattern.piece_bytes, bytes - at);
        uint64_t got = 0;
        while (got < length) {  // the last piece ends at the file's end, inside a page
            iovec rest{buffer.get() + got, pattern.piece_bytes - got};
            const ssize_t n_read = ::preadv2(in, &rest, 1, static_cast<off_t>(at + got), uncached ? RWF_UNCACHED : 0);
            if (n_read < 0 && errno == EINTR) continue;
            if (n_read < 0) die("pread tmp.bin");
            if (n_read == 0) break;  // the file ends early: told below
            got += static_cast<uint64_t>(n_read);
        }
        read_bytes += std::min(got, length);
    });
    if (read_bytes.load() != bytes) die("tmp.bin is shorter than N values");
    ::close(in);
}

uint64_t write_behind_bytes() {
    const char* mib = std::getenv("IO_FLOOR_WRITE_BEHIND_MIB");
    if (mib == nullptr) return static_cast<uint64_t>(prvosito::WRITE_BEHIND_BYTES);
    return static_cast<uint64_t>(std::atoll(mib)) << 20;
}

void start_write_back(int out, uint64_t from, uint64_t to) {
    if (to > from && ::sync_file_range(out, static_cast<off_t>(from), static_cast<off_t>(to - from),
                                       SYNC_FILE_RANGE_WRITE) != 0)
        die("sync_file_range tmp.bin");
}

// One thread's part [first, end) of the values, written as a worker of
// prvosito --fsync writes its slice.
void write_part_durably(int out, uint64_t first, uint64_t end, uint64_t behind, std::counting_semaphore<>& writers) {
    constexpr uint64_t per_block = static_cast<uint64_t>(prvosito::WRITE_BLOCK_BYTES) / sizeof(int64_t);
    std::vector<int64_t> values(per_block);
    uint64_t started = first * sizeof(int64_t);
    for (uint64_t at = first; at < end; at += per_block) {
        const uint64_t count = std::min(per_block, end - at);
        for (uint64_t i = 0; i < count; ++i) values[i] = static_cast<int64_t>(at + i);
        writers.acquire();
        contestant::pwrite_all(out, values.data(), count * sizeof(int64_t), at * sizeof(int64_t));
        writers.release();
        const uint64_t written = (at + count) * sizeof(int64_t);
        if (behind > 0 && written - started >= behind) {
            start_write_back(out, started, written);
            started = written;
        }
    }
    if (behind > 0) start_write_back(out, started, end * sizeof(int64_t));
}

void write_durably(uint64_t n, unsigned threads) {
    const int out = create_result(n);
    const uint64_t behind = write_behind_bytes();
    std::counting_semaphore<> writers(prvosito::MAX_CONCURRENT_WRITES);
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; ++k) {
        const uint64_t first = n * k / threads, end = n * (k + 1) / threads;
        pool.emplace_back([&, first, end] { write_part_durably(out, first, end, behind, writers); });
    }
    for (auto& th : pool) th.join();
    end_durably(out);
    if (::close(out) != 0) die("close tmp.bin");
}

}  // namespace

int main(int argc, char** argv) {
    const auto [mode, n, t] = contestant::parse_arguments(
        argc, argv,
        {"once", "uncached", "dropbehind", "direct", "durable", "durable-uncached", "durable-direct", "read", "read-uncached"});
    if (mode == "read" || mode == "read-uncached") {
        read_once(n, t, mode == "read-uncached");
    } else if (mode == "durable") {
        write_durably(n, t);
    } else if (mode == "direct" || mode == "durable-direct") {
        write_direct(n, t, mode == "durable-direct");
    } else if (mode == "uncached" || mode == "durable-uncached") {
        write_once(n, t, RWF_UNCACHED, 0, mode == "durable-uncached");
    } else if (mode == "dropbehind") {
        write_once(n, t, 0, setting("IO_FLOOR_DROP_LAG", 8));
    } else {
        write_once(n, t);
    }
    return 0;
}
