// The result as a file of the run's own, written with pwrite: through the
// page cache (file_sink), or with every write's whole pages past it
// (direct_file_sink), for a result too large for the cache to take at
// memory speed (files/direct_writes.hpp). Each lets a given number of
// writers into the file at once, in blocks of a given size: the run
// chooses both by the size of its result (tunables.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "result_sink.hpp"
#include "write_turns.hpp"

namespace prvosito {

class file_sink final : public result_sink {
public:
    // `fd` is open for writing on the file named `path` (for messages);
    // `block_bytes` a write and at most `writers_at_once` writing. With
    // `write_behind_bytes`, a durable run's: each piece starts the
    // write-back of every run of that many bytes it has written, and of
    // the rest after its last write, so that the disk works while the
    // sieve goes on and the final sync finds little left to write.
    file_sink(int fd, std::string path, std::int64_t block_bytes, int writers_at_once,
              std::int64_t write_behind_bytes = 0);

    write_shape shape() const override;
    std::unique_ptr<piece_writer> writer_for_piece() override;

private:
    class writer;

    const int fd_;
    const std::string path_;
    const std::int64_t block_bytes_;
    const std::int64_t write_behind_bytes_;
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
