#include "worker.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include <omp.h>

#include "bound.hpp"
#include "compact_primes.hpp"
#include "tunables.hpp"

namespace prvosito {

static_assert(std::endian::native == std::endian::little,
              "prime files hold little-endian values written straight from memory");

namespace {

// One worker's pass over its slice. The flag `stop_requested` is raised only
// when a worker fails: the run is lost then, so the others may stop early.
// It is never raised because enough primes seem to have been found. The
// finished workers' total cannot show that the workers whose slices the
// merge needs are complete, and the gap statistics count every prime up to
// the bound, so every slice is always sieved to its end.
class worker_pass {
public:
    worker_pass(sieve_shared& shared, int index, worker_slice slice) : shared_(shared), index_(index), slice_(slice) {}

    void run()
    {
        if (!open_file()) return;
        try {
            buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(BUFFER_BYTES);
            if (slice_.first <= slice_.last) sieve_slice();
        } catch (const std::bad_alloc&) {
            // An exception must not leave the parallel region; the run fails instead.
            fail(run_failure{"Chyba: nepodarilo sa alokovat pamat pre subor " + shared_.files.worker_path(index_)});
        }
        close_worker_file();
    }

    void fold()
    {
        worker_outcome& outcome = shared_.outcomes[static_cast<std::size_t>(index_)];
        outcome.file = std::move(index_of_file_);
        outcome.failure = std::move(failure_);
#pragma omp critical
        for (std::size_t gap = 0; gap < local_gaps_.size(); ++gap) shared_.gap_counts[gap] += local_gaps_[gap];
    }

private:
    // A block is written out once it holds this many bytes; the buffer has
    // room for one more segment's gaps beyond that.
    static constexpr std::size_t BUFFER_BYTES = PRIME_WRITE_BLOCK + MAX_GAP_BYTES * (SEGMENT_SPAN / 2);

    void fail(run_failure&& failure)
    {
        if (!failure_) failure_ = std::move(failure);
        shared_.stop_requested.store(true, std::memory_order_relaxed);
    }

    // The driver created the file before the region, where an interrupt
    // cannot come between creating it and recording it for removal.
    bool open_file()
    {
        fd_ = shared_.files.take_worker_fd(index_);
        if (fd_ >= 0) return true;
        fail(run_failure{"Chyba: vlakno " + std::to_string(index_) + " nema pracovny subor"});
        return false;
    }

    void sieve_slice()
    {
        odd_prime_sieve sieve(shared_.base_primes, slice_.first, slice_.last);
        // The first prime's gap is taken from the odd number just below the
        // slice, which keeps the loop free of a test for the first prime;
        // that one gap is not a gap between primes and is taken back below.
        const std::int64_t before_slice = slice_.first - 2;
        std::int64_t previous = before_slice;
        block_.base = before_slice;
        std::uint8_t* out = buffer_.get();
        std::int64_t* const gaps = local_gaps_.data();
        for (std::int64_t low = slice_.first;
             low <= slice_.last && !shared_.stop_requested.load(std::memory_order_relaxed); low += SEGMENT_SPAN) {
            const std::int64_t high = std::min(low + SEGMENT_SPAN - 1, slice_.last);
            const std::uint8_t* const segment_bytes = out;
            const bool first_primes = previous == before_slice;
            sieve.for_each_prime(low, high, [&](std::int64_t p) {
                const std::int64_t gap = p - previous;
                if (gap < GAP_BINS) ++gaps[gap];
                out = put_gap(out, gap);
                previous = p;
                ++block_.count;
            });
            if (first_primes && out != segment_bytes) untake_gap(read_gap(segment_bytes));
            block_.last_prime = previous;
            if (static_cast<std::size_t>(out - buffer_.get()) >= PRIME_WRITE_BLOCK) out = write_block(out);
            if (low % CHECK_PERIOD == 3) periodic_check(low);
        }
        write_block(out);
    }

    void untake_gap(std::int64_t gap)
    {
        if (gap < GAP_BINS) --local_gaps_[static_cast<std::size_t>(gap)];
    }

    void periodic_check(std::int64_t low) const
    {
        if (index_ != 0) return;
        // A one-number slice has nothing before its only segment: 0 %.
        const std::int64_t span = slice_.last - slice_.first;
        const double progress = span > 0 ? 100.0 * static_cast<double>(low - slice_.first) / static_cast<double>(span) : 0.0;
        std::printf("\rVlakno 0 Progres: %.1f %% | Spracovava sa... ", progress);
        std::fflush(stdout);
    }

    // Writes the block gathered in the buffer up to `end` and records it in
    // the file's index; returns the buffer's start for the next block.
    std::uint8_t* write_block(std::uint8_t* end)
    {
        const auto bytes = static_cast<std::size_t>(end - buffer_.get());
        if (block_.count == 0 || failure_) return buffer_.get();
        if (!write_all(fd_, buffer_.get(), bytes)) {
            fail(file_failure("nepodarilo sa zapisat do suboru", shared_.files.worker_path(index_), errno));
            return buffer_.get();
        }
        block_.file_offset = index_of_file_.bytes;
        block_.bytes = static_cast<std::int64_t>(bytes);
        block_.checksum = block_checksum(buffer_.get(), bytes);
        index_of_file_.blocks.push_back(block_);
        index_of_file_.bytes += block_.bytes;
        index_of_file_.prime_count += block_.count;
        block_ = prime_block{};
        block_.base = index_of_file_.blocks.back().last_prime;
        return buffer_.get();
    }

    void close_worker_file()
    {
        if (auto failure = close_file(fd_, shared_.files.worker_path(index_))) fail(std::move(*failure));
        fd_ = -1;
    }

    sieve_shared& shared_;
    const int index_;
    const worker_slice slice_;
    int fd_ = -1;
    std::unique_ptr<std::uint8_t[]> buffer_;
    prime_block block_;  // the block being gathered in buffer_
    worker_file_index index_of_file_;
    gap_histogram local_gaps_{};
    std::optional<run_failure> failure_;
};

}  // namespace

void sieve_worker(sieve_shared& shared)
{
    const int index = omp_get_thread_num();
    const int count = omp_get_num_threads();
    if (index == 0) shared.worker_count.store(count);
    sieve_worker_slice(shared, index, slice_of_worker(shared.search_bound, index, count));
}

void sieve_worker_slice(sieve_shared& shared, int worker_index, worker_slice slice)
{
    worker_pass pass(shared, worker_index, slice);
    pass.run();
    pass.fold();
}

}  // namespace prvosito
