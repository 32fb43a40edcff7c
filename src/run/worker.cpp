#include "worker.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <omp.h>

#include "direct_writes.hpp"
#include "durability.hpp"
#include "machine_caches.hpp"
#include "tunables.hpp"

namespace prvosito {

static_assert(std::endian::native == std::endian::little,
              "the result holds little-endian values written straight from memory");

namespace {

constexpr std::int64_t VALUE_BYTES = sizeof(std::int64_t);
// The most values that the kernel writes for one segment, with the few it
// may write beyond them.
constexpr auto MOST_PRIMES_PER_SEGMENT = static_cast<std::int64_t>(odd_prime_sieve::MOST_PRIMES + READOUT_SLACK);

// Worker 0's progress line, kept by the thread that sieves piece 0 over
// all the pieces it sieves: the share of their numbers behind it. With one
// piece, its slice, that share is (low - first) / (last - first).
class progress_line {
public:
    explicit progress_line(std::int64_t numbers) : numbers_(numbers) {}

    static std::int64_t numbers_of(worker_slice piece) { return std::max<std::int64_t>(piece.last - piece.first, 0); }

    // After the segment of `piece` that starts at `low`.
    void after_segment(worker_slice piece, std::int64_t low)
    {
        if (segments_++ % CHECK_SEGMENTS != 0) return;
        // A one-number slice has nothing before its only segment: 0 %.
        const double behind = static_cast<double>(numbers_before_ + low - piece.first);
        const double progress = numbers_ > 0 ? 100.0 * behind / static_cast<double>(numbers_) : 0.0;
        std::printf("\rVlakno 0 Progres: %.1f %% | Spracovava sa... ", progress);
        std::fflush(stdout);
    }

    void after_piece(worker_slice piece) { numbers_before_ += numbers_of(piece); }

private:
    const std::int64_t numbers_;      // of all the pieces
    std::int64_t numbers_before_ = 0;  // of the pieces sieved
    std::int64_t segments_ = 0;        // sieved so far
};

// One worker's pass over one piece. The flag `stop_requested` is raised
// only when a worker fails, here or in another process sharing the run:
// the run is lost then, so the others may stop early.
// Otherwise every piece is sieved to its end, also past the target, since
// the gap statistics count every prime up to the bound.
class worker_pass {
public:
    worker_pass(sieve_shared& shared, int index, worker_slice slice, progress_line* progress)
        : shared_(shared),
          index_(index),
          slice_(slice),
          progress_(progress),
          next_index_(shared.placement.write_first(static_cast<std::size_t>(index))),
          write_end_(shared.placement.write_end(static_cast<std::size_t>(index))),
          block_values_((shared.result.direct_fd >= 0 ? DIRECT_WRITE_BLOCK_BYTES : WRITE_BLOCK_BYTES) / VALUE_BYTES),
          behind_from_(next_index_ * VALUE_BYTES),
          written_to_(behind_from_)
    {
    }

    void run()
    {
        try {
            const auto values = static_cast<std::size_t>(block_values_ + MOST_PRIMES_PER_SEGMENT + 2 * PAGE_VALUES);
            storage_ = std::make_unique_for_overwrite<std::int64_t[]>(values);
            page_base_ = first_page_in(storage_.get(), values);
            begin_ = page_base_ + next_index_ % PAGE_VALUES;
            out_ = begin_;
            // The result begins with 2, which no slice sieves: slice 0 puts it first.
            if (index_ == 0) *out_++ = 2;
            if (slice_.first <= slice_.last) sieve_slice();
            write_buffer(true);
            start_write_behind(0);
        } catch (const std::bad_alloc&) {
            // An exception must not leave the parallel region; the run fails instead.
            fail(run_failure{"Chyba: nepodarilo sa alokovat pamat pre vlakno " + std::to_string(index_)});
        }
    }

    void fold()
    {
        worker_outcome& outcome = shared_.outcomes[static_cast<std::size_t>(index_)];
        outcome.found = found_;
        outcome.last_value = last_value_;
        outcome.first_prime = first_prime_;
        outcome.last_prime = last_prime_;
        outcome.failure = std::move(failure_);
#pragma omp critical
        local_gaps_.add_to(shared_.gap_counts);
    }

private:
    // The buffer holds each value as far past a page of memory as it lies
    // past a page of the result, so that its whole pages can be written
    // past the page cache; a page more of room for that.
    static constexpr std::int64_t PAGE_VALUES = DIRECT_WRITE_ALIGNMENT / VALUE_BYTES;

    static std::int64_t* first_page_in(std::int64_t* storage, std::size_t values)
    {
        void* at = storage;
        std::size_t space = values * sizeof(std::int64_t);
        return static_cast<std::int64_t*>(
            std::align(static_cast<std::size_t>(DIRECT_WRITE_ALIGNMENT), sizeof(std::int64_t), at, space));
    }

    void fail(run_failure&& failure)
    {
        if (!failure_) failure_ = std::move(failure);
        shared_.stop_requested.store(true, std::memory_order_relaxed);
        if (shared_.peers.tell != nullptr) shared_.peers.tell(shared_.peers.context);
    }

    // Another process's failure stops this one's workers as its own would.
    void listen_to_peers() const
    {
        if (shared_.peers.heard != nullptr && shared_.peers.heard(shared_.peers.context)) {
            shared_.stop_requested.store(true, std::memory_order_relaxed);
        }
    }

    void sieve_slice()
    {
        odd_prime_sieve sieve(shared_.base_primes, slice_.first, slice_.last, machine_kernel_setup());
        // The first prime's gap is taken from the odd number just below the
        // slice, which keeps the loop free of a test for the first prime;
        // that one gap is not a gap between primes and is taken back below.
        const std::int64_t before_slice = slice_.first - 2;
        std::int64_t previous = before_slice;
        std::int64_t* out = out_;
        for (std::int64_t low = slice_.first;
             low <= slice_.last && !shared_.stop_requested.load(std::memory_order_relaxed); low += SEGMENT_SPAN) {
            const std::int64_t high = std::min(low + SEGMENT_SPAN - 1, slice_.last);
            std::int64_t* const segment_values = out;
            const bool first_primes = previous == before_slice;
            out = sieve.write_primes(low, high, out, [&](const std::int64_t* run, const std::int64_t* run_end) {
                previous = local_gaps_.add(run, run_end, previous);
            });
            if (first_primes && out != segment_values) {
                local_gaps_.untake(*segment_values - before_slice);
                first_prime_ = *segment_values;
            }
            found_ += out - segment_values;
            if (out - begin_ >= block_values_) {
                out_ = out;
                write_buffer(false);
                out = out_;
            }
            if (progress_ != nullptr) progress_->after_segment(slice_, low);
            listen_to_peers();
        }
        out_ = out;
        if (previous != before_slice) last_prime_ = previous;
        if (progress_ != nullptr) progress_->after_piece(slice_);
    }

    // Writes the gathered values that the result takes (those below the
    // target) at their place, and empties the buffer; `last`: the slice's
    // final write. Past the target the values are only counted, for the
    // statistics.
    void write_buffer(bool last)
    {
        const std::int64_t gathered = out_ - begin_;
        const std::int64_t keep = std::clamp<std::int64_t>(write_end_ - next_index_, 0, gathered);
        // Writes past the page cache end on a page: the values past the last
        // whole page wait for the next write, unless none will come.
        const std::int64_t carried =
            shared_.result.direct_fd >= 0 && !last && keep == gathered ? (next_index_ + keep) % PAGE_VALUES : 0;
        if (keep > carried && !failure_) write_values(keep - carried);
        next_index_ += gathered - carried;
        std::memmove(page_base_, out_ - carried, static_cast<std::size_t>(carried * VALUE_BYTES));
        begin_ = carried > 0 ? page_base_ : page_base_ + next_index_ % PAGE_VALUES;
        out_ = begin_ + carried;
    }

    // Writes the buffer's first `count` values at their place.
    void write_values(std::int64_t count)
    {
        const auto bytes = static_cast<std::size_t>(count * VALUE_BYTES);
        const result_file& result = shared_.result;
        const std::int64_t offset = next_index_ * VALUE_BYTES;
        shared_.write_slots.acquire();
        const bool written = result.write != nullptr
                                 ? result.write(result.write_context, begin_, bytes, offset)
                                 : write_through_pages(result.fd, result.direct_fd, begin_, bytes, offset);
        shared_.write_slots.release();
        if (!written) {
            fail(file_failure("nepodarilo sa zapisat do suboru", result.path, errno));
            return;
        }
        last_value_ = begin_[count - 1];
        written_to_ = offset + static_cast<std::int64_t>(bytes);
        start_write_behind(result.write_behind_bytes);
    }

    // Where asked, starts the write-back of what this worker has written
    // since the last start, once that is at least `at_least` bytes: the
    // disk then works while the sieve goes on, and the final sync of a
    // durable run finds little left to write.
    void start_write_behind(std::int64_t at_least)
    {
        const result_file& result = shared_.result;
        const std::int64_t pending = written_to_ - behind_from_;
        if (result.write_behind_bytes == 0 || result.fd < 0 || failure_ || pending == 0 || pending < at_least) return;
        if (auto failure = start_write_back(result.fd, behind_from_, pending, result.path)) {
            fail(std::move(*failure));
        }
        behind_from_ = written_to_;
    }

    sieve_shared& shared_;
    const int index_;
    const worker_slice slice_;
    progress_line* const progress_;  // this thread's, if it keeps the line
    std::int64_t next_index_;       // the result's index for the buffer's first value
    const std::int64_t write_end_;  // no value at or past this index is written
    // The values are written out once this many are gathered; the buffer
    // has room for one more segment's primes beyond that.
    const std::int64_t block_values_;
    std::int64_t behind_from_;      // the first byte written whose write-back is not yet started
    std::int64_t written_to_;       // the end of the bytes written so far
    std::unique_ptr<std::int64_t[]> storage_;
    std::int64_t* page_base_ = nullptr;  // the first page of storage_
    std::int64_t* begin_ = nullptr;      // the gathered values, from the result's index next_index_
    std::int64_t* out_ = nullptr;        // the end of the gathered values
    std::int64_t found_ = 0;
    std::int64_t last_value_ = 0;
    std::int64_t first_prime_ = 0;
    std::int64_t last_prime_ = 0;
    gap_tally local_gaps_;
    std::optional<run_failure> failure_;
};

}  // namespace

namespace {

void sieve_piece(sieve_shared& shared, int piece_index, worker_slice piece, progress_line* progress)
{
    worker_pass pass(shared, piece_index, piece, progress);
    pass.run();
    pass.fold();
}

}  // namespace

void sieve_worker(sieve_shared& shared)
{
    const int threads = omp_get_num_threads();
    const auto pieces = static_cast<int>(shared.outcomes.size());
    const int end = shared.share.end < 0 ? pieces : shared.share.end;
    const int first = shared.share.first + omp_get_thread_num();
    std::int64_t numbers = 0;
    for (int k = first; k < end; k += threads) numbers += progress_line::numbers_of(shared.slicing.piece(k));
    progress_line progress(numbers);
    for (int k = first; k < end; k += threads) {
        sieve_piece(shared, k, shared.slicing.piece(k), first == 0 ? &progress : nullptr);
    }
}

void sieve_worker_slice(sieve_shared& shared, int piece_index, worker_slice piece)
{
    sieve_piece(shared, piece_index, piece, nullptr);
}

void add_gaps_between_pieces(const std::vector<worker_outcome>& outcomes, int pieces_per_slice, gap_histogram& gaps)
{
    std::int64_t last_prime = 0;  // of the slice so far
    for (std::size_t k = 0; k < outcomes.size(); ++k) {
        if (k % static_cast<std::size_t>(pieces_per_slice) == 0) last_prime = 0;
        const worker_outcome& piece = outcomes[k];
        if (piece.first_prime == 0) continue;
        const std::int64_t gap = piece.first_prime - last_prime;
        if (last_prime != 0 && gap < GAP_BINS) ++gaps[static_cast<std::size_t>(gap)];
        last_prime = piece.last_prime;
    }
}

}  // namespace prvosito
