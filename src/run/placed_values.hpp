// A worker's values for one piece, gathered where the sink can write them
// straight from memory: the buffer keeps each value as far past a multiple
// of the sink's alignment in memory as it lies past one in the result, so
// that a write of whole aligned blocks needs no copy. Whatever lies past
// the last whole block of a write waits for the next one, unless the
// piece has no more; values at or past the end the result takes (the
// target) are dropped, though the kernel still reads them out for the
// statistics.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "result_sink.hpp"
#include "run_failure.hpp"

namespace prvosito {

class placed_values {
public:
    // Values for the result's indices from `first_index` on; none at or
    // past `write_end` is written. Every step of the caller appends at
    // most `most_per_step` values (allocates; may throw std::bad_alloc).
    placed_values(std::int64_t first_index, std::int64_t write_end, write_shape shape, std::int64_t most_per_step);

    // Where the next values go; the caller writes at most most_per_step
    // values there and then calls grow_to with their end.
    std::int64_t* end() { return end_; }
    void grow_to(std::int64_t* new_end) { end_ = new_end; }
    void append(std::int64_t value) { *end_++ = value; }
    // Whether a block's worth is gathered, which is the time to write.
    bool block_full() const { return end_ - begin_ >= block_values_; }

    // Writes the gathered values that the result takes through `writer` at
    // their place and empties the buffer; `last`: the piece has no more.
    // Without a writer (after a failure) the values are only dropped.
    std::optional<run_failure> write_out(piece_writer* writer, bool last);
    // The result's index of the first value not yet written: all before it
    // are written once a write_out with `last` has returned.
    std::int64_t next_index() const { return next_index_; }
    // The last value written into the result, 0 if none.
    std::int64_t last_written() const { return last_written_; }

private:
    const std::int64_t write_end_;
    const std::int64_t block_values_;
    const std::int64_t align_values_;
    std::unique_ptr<std::int64_t[]> storage_;
    std::int64_t* aligned_ = nullptr;  // the first aligned value of storage_
    std::int64_t next_index_;          // the result's index of the value at begin_
    std::int64_t* begin_ = nullptr;
    std::int64_t* end_ = nullptr;
    std::int64_t last_written_ = 0;
};

}  // namespace prvosito
