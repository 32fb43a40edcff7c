#include "sieve.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <utility>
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

// Odd multiples of 3 to 19 are struck by copying a pattern: over the odd
// numbers they repeat every 3*5*7*11*13*17*19 bits (about 600 KiB). The
// pattern holds one period plus a block, so a block's bits are one
// contiguous run of it from any starting phase.
constexpr std::uint64_t PRESIEVED[] = {3, 5, 7, 11, 13, 17, 19};
constexpr std::uint64_t PATTERN_PERIOD = std::uint64_t{3} * 5 * 7 * 11 * 13 * 17 * 19;
constexpr std::uint64_t BLOCK_WORDS = odd_prime_sieve::BLOCK_ODDS / 64;

// Bit u of the pattern stands for the odd number 2u + 1.
const std::vector<std::uint64_t>& presieve_pattern()
{
    static const std::vector<std::uint64_t> pattern = [] {
        std::vector<std::uint64_t> words(PATTERN_PERIOD / 64 + BLOCK_WORDS + 2, ~std::uint64_t{0});
        const std::uint64_t bits = words.size() * 64;
        for (const std::uint64_t p : PRESIEVED) {
            // 2u + 1 = p * (2k + 1)  <=>  u = (p - 1) / 2 + k * p
            for (std::uint64_t u = (p - 1) / 2; u < bits; u += p) words[u / 64] &= ~(std::uint64_t{1} << (u % 64));
        }
        return words;
    }();
    return pattern;
}

// A prime p strikes only p*m for m prime to 30: every other odd multiple is
// also a multiple of 3 or 5, which the pattern has struck already. These
// are the residues of such m modulo 30 and the steps between them, counted
// in bits (one bit per odd number, so half the difference).
constexpr std::uint64_t WHEEL_RESIDUES[8] = {1, 7, 11, 13, 17, 19, 23, 29};
constexpr std::uint64_t WHEEL_STEPS[8] = {3, 2, 1, 2, 1, 2, 3, 1};
constexpr std::uint64_t WHEEL_TURN = 15;  // the steps of one turn add up to 15 bits per p

// WHEEL_OFFSETS[w][k]: bits from a strike at wheel position w to the k-th
// strike after it, in units of p.
constexpr auto WHEEL_OFFSETS = [] {
    std::array<std::array<std::uint64_t, 8>, 8> offsets{};
    for (std::size_t w = 0; w < 8; ++w) {
        std::uint64_t sum = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            offsets[w][k] = sum;
            sum += WHEEL_STEPS[(w + k) % 8];
        }
    }
    return offsets;
}();

// The first multiple p*m >= max(p*p, from) with m prime to 30, and the
// wheel position of m.
std::pair<std::uint64_t, std::uint8_t> first_wheel_multiple(std::uint64_t p, std::uint64_t from)
{
    std::uint64_t m = std::max(p, (from + p - 1) / p);
    while (m % 2 == 0 || m % 3 == 0 || m % 5 == 0) ++m;
    const auto position = static_cast<std::uint8_t>(
        std::find(std::begin(WHEEL_RESIDUES), std::end(WHEEL_RESIDUES), m % 30) - std::begin(WHEEL_RESIDUES));
    return {p * m, position};
}

}  // namespace

odd_prime_sieve::odd_prime_sieve(const std::vector<std::int32_t>& base_primes, std::int64_t first)
    : bits_(BLOCK_WORDS)
{
    for (const std::int32_t prime : base_primes) {
        const auto p = static_cast<std::uint64_t>(prime);
        if (p <= PRESIEVED[std::size(PRESIEVED) - 1]) continue;
        if (p < LARGE_PRIME) ++small_count_;
        const auto [multiple, position] = first_wheel_multiple(p, static_cast<std::uint64_t>(first));
        primes_.push_back(p);
        next_.push_back(multiple);
        wheel_.push_back(position);
    }
    presieve_pattern();  // built here, not in the middle of a worker's first block
}

void odd_prime_sieve::copy_pattern(std::int64_t low, std::uint64_t odds)
{
    const auto& pattern = presieve_pattern();
    const std::uint64_t phase = (static_cast<std::uint64_t>(low) - 1) / 2 % PATTERN_PERIOD;
    const std::uint64_t* from = pattern.data() + phase / 64;
    const unsigned shift = phase % 64;
    const std::size_t words = (odds + 63) / 64;
    if (shift == 0) {
        std::copy(from, from + words, bits_.begin());
    } else {
        for (std::size_t w = 0; w < words; ++w) bits_[w] = from[w] >> shift | from[w + 1] << (64 - shift);
    }
    if (odds % 64 != 0) bits_[words - 1] &= (std::uint64_t{1} << (odds % 64)) - 1;
    // The pattern struck the pre-sieved primes themselves; put them back.
    for (const std::uint64_t p : PRESIEVED) {
        const auto n = static_cast<std::int64_t>(p);
        const auto bit = static_cast<std::uint64_t>(n - low) / 2;
        if (n >= low && bit < odds) bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
}

void odd_prime_sieve::strike(std::size_t from, std::size_t to, std::uint64_t base, std::uint64_t end)
{
    std::uint64_t* const bits = bits_.data();
    const auto clear = [bits](std::uint64_t bit) { bits[bit / 64] &= ~(std::uint64_t{1} << (bit % 64)); };
    for (std::size_t i = from; i < to; ++i) {
        const std::uint64_t p = primes_[i];
        std::size_t w = wheel_[i];
        std::uint64_t bit = (next_[i] - base) / 2;
        if (bit + WHEEL_TURN * p < end) {
            std::array<std::uint64_t, 8> offsets;
            for (std::size_t k = 0; k < 8; ++k) offsets[k] = WHEEL_OFFSETS[w][k] * p;
            for (; bit + WHEEL_TURN * p < end; bit += WHEEL_TURN * p) {
                for (const std::uint64_t offset : offsets) clear(bit + offset);
            }
        }
        for (; bit < end; w = (w + 1) % 8) {
            clear(bit);
            bit += WHEEL_STEPS[w] * p;
        }
        next_[i] = base + 2 * bit;
        wheel_[i] = static_cast<std::uint8_t>(w);
    }
}

std::int64_t odd_prime_sieve::sieve_block(std::int64_t low, std::int64_t high)
{
    const auto odds = static_cast<std::uint64_t>((high - low) / 2 + 1);
    copy_pattern(low, odds);
    while (active_ < primes_.size() && primes_[active_] * primes_[active_] <= static_cast<std::uint64_t>(high)) ++active_;
    const auto base = static_cast<std::uint64_t>(low);
    const std::size_t small_active = std::min(active_, small_count_);
    for (std::uint64_t tile_end = 0; tile_end < odds;) {
        tile_end = std::min(odds, tile_end + TILE_ODDS);
        strike(0, small_active, base, tile_end);
    }
    strike(small_active, active_, base, odds);
    return static_cast<std::int64_t>((odds + 63) / 64);
}

std::int64_t* odd_prime_sieve::primes_of_block(std::int64_t low, std::int64_t high, std::int64_t* out)
{
    const std::int64_t words = sieve_block(low, high);
    for (std::int64_t w = 0; w < words; ++w) {
        std::uint64_t word = bits_[static_cast<std::size_t>(w)];
        const std::int64_t word_low = low + 128 * w;
        while (word != 0) {
            *out++ = word_low + std::int64_t{2} * std::countr_zero(word);
            word &= word - 1;
        }
    }
    return out;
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
        odd_prime_sieve sieve(shared_.base_primes, slice_.first);
        for (std::int64_t low = slice_.first;
             low <= slice_.last && !shared_.stop_requested.load(std::memory_order_relaxed); low += SEGMENT_SPAN) {
            const std::int64_t high = std::min(low + SEGMENT_SPAN - 1, slice_.last);
            std::int64_t* const begin = buffer_.get() + buffered_;
            std::int64_t* const end = sieve.primes_of_block(low, high, begin);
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
