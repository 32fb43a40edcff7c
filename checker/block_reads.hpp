// Reading a prime file in large blocks at the disk's speed, whatever the
// page cache holds of it.
//
// Reading a file of gigabytes through the cache would make the cache grow
// by as much, and on a machine that hands freed memory back to its host
// every fresh page of cache costs system time. So a block is read without
// being kept: where the kernel takes uncached reads (preadv2 with
// RWF_DONTCACHE, Linux 6.14 and later), a page already cached is copied
// from there and stays, and a page read from the disk is dropped once
// copied, so a warm file reads as fast as ever and stays warm, and a cold
// one stays out of the cache. Where they are refused, a block that
// mincore(2) finds wholly cached is read plainly and any other past the
// cache (O_DIRECT); where the file system refuses that too, plainly.
//
// Each reader reads uncached through a file description of its own (the
// file opened again through /proc/self/fd), so that the kernel's
// read-ahead follows its run alone: runs that share one description share
// its read-ahead state, and their reads, each in order, look random to it
// together.
//
// A read that goes to the disk waits for it, so a reader told the next
// block (read_ahead) reads it on a thread of its own while the caller
// works on the current one, unless mincore finds it wholly cached: a copy
// from memory on another thread would only compete with the caller's work.
#pragma once

#include <cstddef>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <variant>
#include <vector>

#include "prime_file.hpp"

namespace prvosito {

// What a direct read's offset, length and memory are aligned to: the
// logical block of every disk in use, and the page of the machines in use.
inline constexpr std::size_t DIRECT_READ_ALIGNMENT = 4096;

// One thread's reader of blocks of up to `max_values` values of `file`,
// into a buffer of its own (allocated at construction: std::bad_alloc).
struct block_reader_free {
    void operator()(std::int64_t* values) const
    {
        ::operator delete[](values, std::align_val_t{DIRECT_READ_ALIGNMENT});
    }
};

class block_reader {
public:
    block_reader(const prime_file& file, std::size_t max_values);
    ~block_reader();
    block_reader(const block_reader&) = delete;
    block_reader& operator=(const block_reader&) = delete;

    // Values [first, first + count) (0-based), count <= max_values,
    // decoded; the view is valid until the next read.
    std::variant<std::span<const std::int64_t>, run_failure> read(std::int64_t first, std::size_t count);
    // The block the caller reads next, count <= max_values: read in the
    // background unless it is wholly in the page cache. A block asked for
    // that is not this one waits for it and is then read as any other.
    void read_ahead(std::int64_t first, std::size_t count);

private:
    using values_buffer = std::unique_ptr<std::int64_t[], block_reader_free>;

    // A descriptor closed when it goes; -1 for none.
    class own_descriptor {
    public:
        explicit own_descriptor(int fd) : fd_(fd) {}
        ~own_descriptor();
        own_descriptor(const own_descriptor&) = delete;
        own_descriptor& operator=(const own_descriptor&) = delete;
        int get() const { return fd_; }

    private:
        int fd_;
    };

    // A block read on the read-ahead thread: bytes [from, to) into `buffer`.
    struct ahead_block {
        std::int64_t from = 0;
        std::int64_t to = 0;
        bool asked = false;  // handed to the thread
        bool done = false;   // read, with `failure` if it failed
        std::optional<run_failure> failure;
    };

    int uncached_descriptor() const;
    bool is_cached(std::int64_t from, std::int64_t to);
    bool read_plainly(std::int64_t from, std::int64_t to);
    std::optional<run_failure> read_cold(std::int64_t from, std::int64_t to, char* into);
    std::optional<run_failure> read_plain(std::int64_t from, std::int64_t to, char* into);
    bool read_uncached(std::int64_t from, std::int64_t to, char* into, std::optional<run_failure>& failure);
    std::optional<run_failure> read_direct(std::int64_t from, std::int64_t to, char* into);
    bool take_ahead(std::int64_t from, std::int64_t to, std::optional<run_failure>& failure);
    void read_ahead_blocks(std::stop_token stop);

    const prime_file& file_;
    values_buffer buffer_;  // the current block, from an aligned offset of the file
    values_buffer ahead_buffer_;  // the block read ahead
    std::vector<unsigned char> resident_;  // mincore's answer, one byte a page
    char* whole_map_ = nullptr;            // the whole file mapped, never touched, for mincore
    bool map_failed_ = false;
    std::atomic<bool> uncached_ = true;    // false once uncached reads are refused
    std::atomic<bool> direct_ = true;      // false once direct reads are refused
    std::mutex ahead_mutex_;               // over ahead_
    std::condition_variable_any ahead_changed_;
    ahead_block ahead_;
    own_descriptor reopened_;    // this reader's own description of the file, or -1: the file's own
    std::jthread ahead_thread_;  // started at the first read ahead; the last member, so joined first
};

}  // namespace prvosito
