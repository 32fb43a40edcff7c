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
    worker_pass(sieve_shared& shared, int index, int count)
        : shared_(shared), index_(index), slice_(slice_of_worker(shared.search_bound, index, count))
    {
    }

    void run()
    {
        if (!open_file()) return;
        try {
            buffer_ = std::make_unique_for_overwrite<std::int64_t[]>(PRIME_BUFFER_CAPACITY);
            if (slice_.first <= slice_.last) sieve_slice();
        } catch (const std::bad_alloc&) {
            // An exception must not leave the parallel region; the run fails instead.
            fail(run_failure{"Chyba: nepodarilo sa alokovat pamat pre subor " + shared_.files.worker_path(index_)});
        }
        flush_buffer();
        close_worker_file();
    }

    void fold()
    {
        worker_outcome& outcome = shared_.outcomes[static_cast<std::size_t>(index_)];
        outcome.prime_count = local_count_;
        outcome.failure = std::move(failure_);
#pragma omp critical
        for (std::size_t gap = 0; gap < local_gaps_.size(); ++gap) shared_.gap_counts[gap] += local_gaps_[gap];
    }

private:
    void fail(run_failure&& failure)
    {
        if (!failure_) failure_ = std::move(failure);
        shared_.stop_requested.store(true, std::memory_order_relaxed);
    }

    bool open_file()
    {
        run_failure failure;
        const auto fd = shared_.files.create_worker_file(index_, failure);
        if (!fd) {
            fail(std::move(failure));
            return false;
        }
        fd_ = *fd;
        return true;
    }

    void sieve_slice()
    {
        constexpr std::size_t SEGMENT_ODDS = SEGMENT_SPAN / 2;
        static_assert(PRIME_BUFFER_CAPACITY >= PRIME_WRITE_BLOCK + SEGMENT_ODDS, "a segment's primes must fit the buffer");
        odd_prime_sieve sieve(shared_.base_primes, slice_.first, slice_.last);
        for (std::int64_t low = slice_.first;
             low <= slice_.last && !shared_.stop_requested.load(std::memory_order_relaxed); low += SEGMENT_SPAN) {
            const std::int64_t high = std::min(low + SEGMENT_SPAN - 1, slice_.last);
            std::int64_t* const begin = buffer_.get() + buffered_;
            std::int64_t* end = begin;
            sieve.for_each_prime(low, high, [&end](std::int64_t p) { *end++ = p; });
            count_gaps(begin, end);
            buffered_ += static_cast<std::size_t>(end - begin);
            local_count_ += end - begin;
            if (buffered_ >= PRIME_WRITE_BLOCK) flush_buffer();
            if (low % CHECK_PERIOD == 3) periodic_check(low);
        }
    }

    // Counts the gaps between consecutive primes of this worker, the last
    // prime before `begin` included.
    void count_gaps(const std::int64_t* begin, const std::int64_t* end)
    {
        if (begin == end) return;
        std::int64_t previous = previous_prime_ != 0 ? previous_prime_ : *begin;
        for (const std::int64_t* p = begin + (previous_prime_ != 0 ? 0 : 1); p != end; ++p) {
            const std::int64_t gap = *p - previous;
            if (gap < GAP_BINS) ++local_gaps_[static_cast<std::size_t>(gap)];
            previous = *p;
        }
        previous_prime_ = previous;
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

    void flush_buffer()
    {
        if (buffered_ == 0 || failure_) {
            buffered_ = 0;
            return;
        }
        if (!write_all(fd_, buffer_.get(), buffered_ * sizeof(std::int64_t))) {
            fail(file_failure("nepodarilo sa zapisat do suboru", shared_.files.worker_path(index_), errno));
        }
        buffered_ = 0;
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
    std::unique_ptr<std::int64_t[]> buffer_;
    std::size_t buffered_ = 0;
    std::int64_t local_count_ = 0;
    std::int64_t previous_prime_ = 0;
    gap_histogram local_gaps_{};
    std::optional<run_failure> failure_;
};

}  // namespace

void sieve_worker(sieve_shared& shared)
{
    const int index = omp_get_thread_num();
    const int count = omp_get_num_threads();
    if (index == 0) shared.worker_count.store(count);
    worker_pass pass(shared, index, count);
    pass.run();
    pass.fold();
}

}  // namespace prvosito
