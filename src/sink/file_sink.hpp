// The result as a file of the run's own, written with pwrite: through the
// page cache (file_sink), uncached or not, or with every write's whole
// pages past it (direct_file_sink). Each lets a given number of writers
// into the file at once, in blocks of a given size: the write plan
// chooses the way and both numbers (write_plan.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "result_sink.hpp"
#include "write_turns.hpp"

namespace prvosito {

// How a file_sink uses the page cache. Through it as it is, or
// `uncached` (files/uncached_writes.hpp): each write's pages dropped once
// written back. Writes that go through the cache (where the kernel
// refuses uncached ones: the first refused write and all after it) have
// each piece drop what it wrote once `drop_behind_bytes` more are written
// (0: never). With `write_behind_bytes`, a durable run's: each piece starts
// the write-back of every run of that many bytes it has written, and of
// the rest after its last write, so that the disk works while the sieve
// goes on and the final sync finds little left to write.
struct cache_use {
    bool uncached = false;
    std::int64_t drop_behind_bytes = 0;
    std::int64_t write_behind_bytes = 0;
};

class file_sink final : public result_sink {
public:
    // `fd` is open for writing on the file named `path` (for messages);
    // `block_bytes` a write and at most `writers_at_once` writing.
    file_sink(int fd, std::string path, std::int64_t block_bytes, int writers_at_once, cache_use cache = {});

    write_shape shape() const override;
    std::unique_ptr<piece_writer> writer_for_piece() override;
    // Whether the kernel refused an uncached write, so that the rest went
    // through the cache.
    bool uncached_refused() const { return refused_.load(std::memory_order_relaxed); }

private:
    class writer;

    // Whether the writes go through the cache, uncached ones refused or
    // never asked for, with each piece dropping what it wrote.
    bool drops_behind() const { return cache_.drop_behind_bytes > 0 && (!cache_.uncached || uncached_refused()); }

    const int fd_;
    const std::string path_;
    const std::int64_t block_bytes_;
    const cache_use cache_;
    std::atomic<bool> refused_{false};
    std::atomic<bool> uncached_answered_{false};  // the kernel has taken or refused an uncached write
    std::mutex first_uncached_;                   // held by the writer that asks first
    write_turns turns_;
};

class direct_file_sink final : public result_sink {
public:
    // `direct_fd` is a second descriptor of the file open as `fd`, opened
    // for direct writes (files/direct_writes.hpp): a write's whole pages go
    // through it and the partial pages at a piece's two ends, which the
    // neighbouring pieces share, through `fd` and the page cache.
    direct_file_sink(int fd, int direct_fd, std::string path, std::int64_t block_bytes, int writers_at_once);

    write_shape shape() const override;
    std::unique_ptr<piece_writer> writer_for_piece() override;

private:
    class writer;

    const int fd_;
    const int direct_fd_;
    const std::string path_;
    const std::int64_t block_bytes_;
    write_turns turns_;
};

}  // namespace prvosito
