#include "sieve.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include <omp.h>

namespace prvosito {

static_assert(std::endian::native == std::endian::little,
              "prime files hold little-endian values written straight from memory");

std::int64_t estimate_search_bound(std::int64_t target_count)
{
    if (target_count <= 9) return 100;
    const double x = static_cast<double>(target_count);
    const double y = x * std::log(x);
    const double z = 1.2 * y;
    return static_cast<std::int64_t>(z) + 1000;
}

std::int64_t prime_count_upper_bound(std::int64_t x)
{
    if (x < 2) return 0;
    const double v = static_cast<double>(x);
    // Dusart: pi(x) < x / (ln x - 1.1) from 60184 on; Rosser and Schoenfeld:
    // pi(x) < 1.25506 x / ln x for every x > 1.
    const double bound = x >= 60184 ? v / (std::log(v) - 1.1) : 1.25506 * v / std::log(v);
    return static_cast<std::int64_t>(std::ceil(bound)) + 1;
}

base_prime_table collect_base_primes(std::int64_t search_bound)
{
    base_prime_table table;
    table.base_limit = static_cast<std::int32_t>(std::sqrt(static_cast<double>(search_bound)));
    const std::int64_t limit = table.base_limit;
    std::vector<bool> unstruck(static_cast<std::size_t>(limit) + 1, true);
    for (std::int64_t i = 2; i * i <= limit; ++i) {
        if (!unstruck[static_cast<std::size_t>(i)]) continue;
        for (std::int64_t j = i * i; j <= limit; j += i) unstruck[static_cast<std::size_t>(j)] = false;
    }
    for (std::int64_t i = 2; i <= limit; ++i) {
        if (unstruck[static_cast<std::size_t>(i)]) table.base_primes.push_back(static_cast<std::int32_t>(i));
    }
    return table;
}

worker_slice slice_of_worker(std::int64_t search_bound, int worker_index, int worker_count)
{
    const std::int64_t slice_size = (search_bound - 3) / worker_count;
    worker_slice slice;
    slice.first = worker_index * slice_size + 3;
    // The last number is taken before the parity fix, so the slices meet.
    slice.last = worker_index == worker_count - 1 ? search_bound : slice.first + slice_size - 1;
    if (slice.first % 2 == 0) ++slice.first;
    return slice;
}

// ---------------------------------------------------------------------------
// The kernel.

namespace {

// Odd multiples of 3, 5, 7, 11 and 13 are struck by copying a pattern: over
// the odd numbers their pattern repeats every 3*5*7*11*13 = 15015 bits, so
// over 64-bit words it repeats every 15015 words.
constexpr std::uint64_t PRESIEVED[] = {3, 5, 7, 11, 13};
constexpr std::int64_t PATTERN_WORDS = 15015;
constexpr std::int64_t BLOCK_WORDS = odd_prime_sieve::BLOCK_ODDS / 64;

// Bit u of the pattern stands for the odd number 2u + 1. It is long enough
// for a block to be copied from any starting word without wrapping.
const std::vector<std::uint64_t>& presieve_pattern()
{
    static const std::vector<std::uint64_t> pattern = [] {
        std::vector<std::uint64_t> words(static_cast<std::size_t>(PATTERN_WORDS + BLOCK_WORDS + 1), ~std::uint64_t{0});
        const std::uint64_t bits = words.size() * 64;
        for (const std::uint64_t p : PRESIEVED) {
            // 2u + 1 = p * (2k + 1)  <=>  u = (p - 1) / 2 + k * p
            for (std::uint64_t u = (p - 1) / 2; u < bits; u += p) words[u / 64] &= ~(std::uint64_t{1} << (u % 64));
        }
        return words;
    }();
    return pattern;
}

std::uint64_t first_odd_multiple_from(std::uint64_t p, std::uint64_t from)
{
    std::uint64_t m = std::max(p * p, (from + p - 1) / p * p);
    if (m % 2 == 0) m += p;
    return m;
}

}  // namespace

odd_prime_sieve::odd_prime_sieve(const std::vector<std::int32_t>& base_primes, std::int64_t first)
    : bits_(static_cast<std::size_t>(BLOCK_WORDS))
{
    for (const std::int32_t prime : base_primes) {
        const auto p = static_cast<std::uint64_t>(prime);
        if (p <= PRESIEVED[std::size(PRESIEVED) - 1]) continue;
        primes_.push_back(p);
        next_.push_back(first_odd_multiple_from(p, static_cast<std::uint64_t>(first)));
    }
    presieve_pattern();  // built here, not in the middle of a worker's first block
}

std::int64_t odd_prime_sieve::sieve_block(std::int64_t low, std::int64_t high)
{
    const auto odds = static_cast<std::uint64_t>((high - low) / 2 + 1);
    const std::int64_t words = static_cast<std::int64_t>((odds + 63) / 64);

    // Copy the pattern from bit (low - 1) / 2 on.
    const auto& pattern = presieve_pattern();
    const auto start_bit = static_cast<std::uint64_t>(low - 1) / 2;
    const std::size_t from = (start_bit / 64) % PATTERN_WORDS;
    const unsigned shift = start_bit % 64;
    for (std::size_t w = 0; w < static_cast<std::size_t>(words); ++w) {
        const std::uint64_t lo = pattern[from + w] >> shift;
        bits_[w] = shift == 0 ? lo : lo | pattern[from + w + 1] << (64 - shift);
    }
    if (odds % 64 != 0) bits_[static_cast<std::size_t>(words - 1)] &= (std::uint64_t{1} << (odds % 64)) - 1;
    for (const std::uint64_t p : PRESIEVED) {
        const auto n = static_cast<std::int64_t>(p);
        if (n >= low && n <= high) bits_[static_cast<std::size_t>((n - low) / 2 / 64)] |= std::uint64_t{1} << ((n - low) / 2 % 64);
    }

    while (active_ < primes_.size() && primes_[active_] * primes_[active_] <= static_cast<std::uint64_t>(high)) ++active_;
    const auto base = static_cast<std::uint64_t>(low);
    for (std::size_t i = 0; i < active_; ++i) {
        const std::uint64_t p = primes_[i];
        std::uint64_t bit = (next_[i] - base) / 2;
        for (; bit < odds; bit += p) bits_[bit / 64] &= ~(std::uint64_t{1} << (bit % 64));
        next_[i] = base + 2 * bit;
    }
    return words;
}

// ---------------------------------------------------------------------------
// The worker.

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
        {
            shared_.total_found.fetch_add(local_count_);
            for (std::size_t gap = 0; gap < local_gaps_.size(); ++gap) shared_.gap_counts[gap] += local_gaps_[gap];
        }
    }

private:
    void fail(run_failure failure)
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
        odd_prime_sieve sieve(shared_.base_primes, slice_.first);
        for (std::int64_t low = slice_.first;
             low <= slice_.last && !shared_.stop_requested.load(std::memory_order_relaxed); low += SEGMENT_SPAN) {
            const std::int64_t high = std::min(low + SEGMENT_SPAN - 1, slice_.last);
            sieve.sieve_range(low, high, [this](std::int64_t prime) { record(prime); });
            if (low % CHECK_PERIOD == 3) periodic_check(low);
        }
    }

    void record(std::int64_t prime)
    {
        if (previous_prime_ != 0) {
            const std::int64_t gap = prime - previous_prime_;
            if (gap < GAP_BINS) ++local_gaps_[static_cast<std::size_t>(gap)];
        }
        previous_prime_ = prime;
        buffer_[buffered_++] = prime;
        ++local_count_;
        if (buffered_ == PRIME_BUFFER_CAPACITY) flush_buffer();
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
