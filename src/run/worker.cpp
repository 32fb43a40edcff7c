// One pass per piece. The flag `stop_requested` is raised only when a
// worker fails, here or in another process sharing the run: the run is
// lost then, so the others may stop early. Otherwise every piece is sieved
// to its end, also past the target, since the gap statistics count every
// prime up to the bound.
#include "worker.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <omp.h>

#include "kernel.hpp"
#include "placed_values.hpp"
#include "progress_line.hpp"

namespace prvosito {

static_assert(std::endian::native == std::endian::little,
              "the result holds little-endian values written straight from memory");

namespace {

// The most values that the kernel writes for one segment, with the few it
// may write beyond them.
constexpr auto MOST_PRIMES_PER_SEGMENT = static_cast<std::int64_t>(odd_prime_sieve::MOST_PRIMES + READOUT_SLACK);

class worker_pass {
public:
    worker_pass(sieve_shared& shared, int index, odd_range piece, progress_line* progress)
        : shared_(shared), index_(index), piece_(piece), progress_(progress)
    {
    }

    void run()
    {
        try {
            const auto k = static_cast<std::size_t>(index_);
            placed_values values(shared_.placement.write_first(k), shared_.placement.write_end(k), shared_.sink.shape(),
                                 MOST_PRIMES_PER_SEGMENT);
            writer_ = shared_.sink.writer_for_piece();
            // The result begins with 2, which no slice sieves: piece 0 puts it first.
            if (index_ == 0) values.append(2);
            if (piece_.first <= piece_.last) sieve_piece(values);
            write_out(values, true);
            if (!failure_) note(writer_->finish());
            last_value_ = values.last_written();
        } catch (const std::bad_alloc&) {
            // An exception must not leave the parallel region; the run fails instead.
            fail(run_failure{"nepodarilo sa alokovat pamat pre usek " + std::to_string(index_)});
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
    void fail(run_failure&& failure)
    {
        if (!failure_) failure_ = std::move(failure);
        shared_.stop_requested.store(true, std::memory_order_relaxed);
        if (shared_.setup.peers != nullptr) shared_.setup.peers->tell_failure();
    }

    void note(std::optional<run_failure>&& failure)
    {
        if (failure) fail(std::move(*failure));
    }

    // Another process's failure stops this one's workers as its own would.
    void listen_to_peers() const
    {
        if (shared_.setup.peers != nullptr && shared_.setup.peers->heard_failure()) {
            shared_.stop_requested.store(true, std::memory_order_relaxed);
        }
    }

    bool stopped() const { return shared_.stop_requested.load(std::memory_order_relaxed); }

    void sieve_piece(placed_values& values)
    {
        odd_prime_sieve sieve(shared_.base_primes, piece_.first, piece_.last, shared_.setup.kernel);
        // The first prime's gap is taken from the odd number just below the
        // piece, which keeps the loop free of a test for the first prime;
        // that one gap is not a gap between primes and is taken back below.
        const std::int64_t before_piece = piece_.first - 2;
        std::int64_t previous = before_piece;
        for (std::int64_t low = piece_.first; low <= piece_.last && !stopped(); low += SEGMENT_SPAN) {
            const std::int64_t high = std::min(low + SEGMENT_SPAN - 1, piece_.last);
            std::int64_t* const segment_values = values.end();
            const bool first_primes = previous == before_piece;
            std::int64_t* const end = sieve.write_primes(low, high, segment_values, [&](const std::int64_t* run, const std::int64_t* run_end) {
                previous = local_gaps_.add(run, run_end, previous);
            });
            if (first_primes && end != segment_values) {
                local_gaps_.untake(*segment_values - before_piece);
                first_prime_ = *segment_values;
            }
            found_ += end - segment_values;
            values.grow_to(end);
            if (values.block_full()) write_out(values, false);
            if (progress_ != nullptr) progress_->after_segment(piece_, low);
            listen_to_peers();
        }
        if (previous != before_piece) last_prime_ = previous;
        if (progress_ != nullptr) progress_->after_piece(piece_);
    }

    // After a failure the values are only counted, no longer written.
    void write_out(placed_values& values, bool last) { note(values.write_out(failure_ ? nullptr : writer_.get(), last)); }

    sieve_shared& shared_;
    const int index_;
    const odd_range piece_;
    progress_line* const progress_;  // this thread's, if it keeps the line
    std::unique_ptr<piece_writer> writer_;
    std::int64_t found_ = 0;
    std::int64_t last_value_ = 0;
    std::int64_t first_prime_ = 0;
    std::int64_t last_prime_ = 0;
    gap_tally local_gaps_;
    std::optional<run_failure> failure_;
};

void sieve_piece(sieve_shared& shared, int piece_index, odd_range piece, progress_line* progress)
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
    const int end = shared.setup.share.end < 0 ? pieces : shared.setup.share.end;
    const int first = shared.setup.share.first + omp_get_thread_num();
    std::int64_t numbers = 0;
    for (int k = first; k < end; k += threads) numbers += progress_line::numbers_of(shared.slicing.piece(k));
    progress_line progress(numbers);
    for (int k = first; k < end; k += threads) {
        const bool draws = first == 0 && shared.setup.progress_line;
        sieve_piece(shared, k, shared.slicing.piece(k), draws ? &progress : nullptr);
    }
}

void sieve_one_piece(sieve_shared& shared, int piece_index, odd_range piece)
{
    sieve_piece(shared, piece_index, piece, nullptr);
}

}  // namespace prvosito
