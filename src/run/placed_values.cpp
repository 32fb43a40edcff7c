// The carry: a write that does not end a piece stops at the last aligned
// boundary, and the values after it move to the front of the buffer, at
// the same distance past an aligned address, to begin the next write.
#include "placed_values.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "result_format.hpp"

namespace prvosito {

placed_values::placed_values(std::int64_t first_index, std::int64_t write_end, write_shape shape,
                             std::int64_t most_per_step)
    : write_end_(write_end),
      block_values_(shape.block_bytes / VALUE_BYTES),
      align_values_(std::max<std::int64_t>(shape.alignment / VALUE_BYTES, 1)),
      next_index_(first_index)
{
    // Room for a block, one step more, and an aligned block's worth of
    // room on either side for the placement within it.
    const auto values = static_cast<std::size_t>(block_values_ + most_per_step + 2 * align_values_);
    storage_ = std::make_unique_for_overwrite<std::int64_t[]>(values);
    void* at = storage_.get();
    std::size_t space = values * sizeof(std::int64_t);
    aligned_ = static_cast<std::int64_t*>(
        std::align(static_cast<std::size_t>(align_values_ * VALUE_BYTES), sizeof(std::int64_t), at, space));
    begin_ = aligned_ + next_index_ % align_values_;
    end_ = begin_;
}

std::optional<run_failure> placed_values::write_out(piece_writer* writer, bool last)
{
    const std::int64_t gathered = end_ - begin_;
    const std::int64_t keep = std::clamp<std::int64_t>(write_end_ - next_index_, 0, gathered);
    // The values past the last aligned boundary wait for the next write,
    // unless none will come.
    const std::int64_t carried = !last && keep == gathered ? (next_index_ + keep) % align_values_ : 0;
    std::optional<run_failure> failure;
    if (keep > carried && writer != nullptr) {
        const auto bytes = static_cast<std::size_t>((keep - carried) * VALUE_BYTES);
        failure = writer->write(begin_, bytes, next_index_ * VALUE_BYTES);
        if (!failure) last_written_ = begin_[keep - carried - 1];
    }
    next_index_ += gathered - carried;
    std::memmove(aligned_, end_ - carried, static_cast<std::size_t>(carried * VALUE_BYTES));
    begin_ = carried > 0 ? aligned_ : aligned_ + next_index_ % align_values_;
    end_ = begin_ + carried;
    return failure;
}

}  // namespace prvosito
