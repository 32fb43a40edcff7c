// Where the workers' bytes go. The result is a file already sized to the
// target, and every piece of the run owns one contiguous range of it, so
// all that a worker needs of the result is where its bytes go (an offset)
// and how the writes must look: the alignment they keep and the bytes a
// worker gathers before it writes. Behind this are a file written through
// the page cache, one written past it, and the MPI build's shared file;
// the worker knows none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "run_failure.hpp"

namespace prvosito {

// How a sink wants its writes. Every write of a piece but its last ends on
// a multiple of `alignment` in the result, and its bytes lie as far past
// such a multiple in memory as they do in the result; a worker gathers
// about `block_bytes` before it writes.
struct write_shape {
    std::int64_t alignment = 8;
    std::int64_t block_bytes = 0;
};

// The writes of one piece: ascending and contiguous, from one thread.
class piece_writer {
public:
    virtual ~piece_writer() = default;
    // Writes `bytes` bytes from `data` at `offset` of the result.
    virtual std::optional<run_failure> write(const void* data, std::size_t bytes, std::int64_t offset) = 0;
    // After the piece's last write.
    virtual std::optional<run_failure> finish() { return std::nullopt; }
};

class result_sink {
public:
    virtual ~result_sink() = default;
    virtual write_shape shape() const = 0;
    // A writer for one piece; every worker asks for its own at once.
    virtual std::unique_ptr<piece_writer> writer_for_piece() = 0;
};

}  // namespace prvosito
