// The sieve engine: the search bound, the base primes, the state shared with
// the workers of the parallel region, and the segmented sieve each worker runs
// over its own slice of the odd numbers.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "run_files.hpp"

namespace prvosito {

// Distance between the first numbers of two consecutive segments of a worker.
inline constexpr std::int64_t SEGMENT_SPAN = std::int64_t{1} << 20;
// The periodic check (and worker 0's progress line) runs after the segment
// whose first number leaves the remainder 3 modulo this period.
inline constexpr std::int64_t CHECK_PERIOD = 20 * SEGMENT_SPAN;
// Room for the primes a worker holds before writing them: a block of
// writes plus the most one more segment can add.
inline constexpr std::size_t PRIME_BUFFER_CAPACITY = std::size_t{1} << 20;
// A worker writes its buffer out once it holds this many primes (1 MiB).
// A block that small is still in the second-level cache when write() copies
// it; blocks of 8 MiB cost about twice the system time.
inline constexpr std::size_t PRIME_WRITE_BLOCK = std::size_t{1} << 17;
// Gaps 0 to 1499 are counted; larger gaps are not.
inline constexpr int GAP_BINS = 1500;

using gap_histogram = std::array<std::int64_t, GAP_BINS>;

// The largest number the sieve examines for `target_count` primes; the range
// from 2 to it always holds at least that many primes.
std::int64_t estimate_search_bound(std::int64_t target_count);

// An upper bound on the number of primes up to `x` (x >= 0).
std::int64_t prime_count_upper_bound(std::int64_t x);

struct base_prime_table {
    std::int32_t base_limit = 0;              // integer square root of the bound
    std::vector<std::int32_t> base_primes;    // every prime from 2 to base_limit
};

base_prime_table collect_base_primes(std::int64_t search_bound);

// A worker's contiguous share of [3, search_bound]; empty when first > last.
struct worker_slice {
    std::int64_t first = 0;  // always odd
    std::int64_t last = 0;   // inclusive
};

worker_slice slice_of_worker(std::int64_t search_bound, int worker_index, int worker_count);

// What one worker hands back besides its file and its fold.
struct worker_outcome {
    std::int64_t prime_count = 0;
    std::optional<run_failure> failure;
};

// The record the driver shares with every worker of the region.
struct sieve_shared {
    const std::int64_t& target_count;
    std::int64_t search_bound;
    const std::vector<std::int32_t>& base_primes;
    std::atomic<std::int64_t>& total_found;
    gap_histogram& gap_counts;
    std::atomic<bool>& stop_requested;
    // One slot per worker the driver asked for; a worker fills its own.
    std::vector<worker_outcome>& outcomes;
    // How many workers the runtime actually started.
    std::atomic<int>& worker_count;
    run_files& files;
};

// The body of the parallel region: sieves this thread's slice, writes its
// primes to its worker file and folds its count and gaps into `shared`.
void sieve_worker(sieve_shared& shared);

// The sieving kernel: finds the odd primes of consecutive ranges with one bit
// per odd number. Multiples of the smallest primes come from copying a
// repeating pattern; the other small primes strike tile by tile, each tile
// small enough for the first-level cache; the larger primes, which hit a
// tile only a few times, strike the whole block in one pass. The worker is
// built on it; it is exposed so it can be checked against a plain sieve.
class odd_prime_sieve {
public:
    // Odd numbers per block: one segment, 64 KiB of bits.
    static constexpr std::int64_t BLOCK_ODDS = SEGMENT_SPAN / 2;
    // Odd numbers per tile: 16 KiB of bits.
    static constexpr std::int64_t TILE_ODDS = std::int64_t{1} << 17;
    // Primes from here on strike whole blocks instead of tiles.
    static constexpr std::uint64_t LARGE_PRIME = std::uint64_t{1} << 14;

    // Ranges must then be passed in ascending order without gaps from `first`.
    odd_prime_sieve(const std::vector<std::int32_t>& base_primes, std::int64_t first);

    // Sieves [low, high] (low odd, at most one block) and writes its primes
    // to `out` in ascending order, which needs room for (high - low) / 2 + 1
    // values. Returns the end of what it wrote.
    std::int64_t* primes_of_block(std::int64_t low, std::int64_t high, std::int64_t* out);

private:
    // Leaves in bits_ one set bit for each prime in [low, high] (bit i stands
    // for low + 2i, bits past high cleared) and returns the words used.
    std::int64_t sieve_block(std::int64_t low, std::int64_t high);
    void copy_pattern(std::int64_t low, std::uint64_t odds);
    // Strikes primes_[from, to) from their next multiple up to bit `end`.
    void strike(std::size_t from, std::size_t to, std::uint64_t base, std::uint64_t end);

    std::vector<std::uint64_t> bits_;
    std::vector<std::uint64_t> primes_;  // odd base primes above the pre-sieved ones
    std::vector<std::uint64_t> next_;    // next multiple of each still to strike
    std::vector<std::uint8_t> wheel_;    // its wheel position (see sieve.cpp)
    std::size_t small_count_ = 0;        // primes_[0, small_count_) are below LARGE_PRIME
    std::size_t active_ = 0;             // primes_[0, active_) have begun striking
};

}  // namespace prvosito
