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

// The sieving kernel: finds the odd primes of consecutive ranges. Each byte
// stands for thirty numbers, one bit for each of the eight residues prime to
// 30, so multiples of 2, 3 and 5 take no room and no work, and a segment
// takes 34 KiB, about the first-level cache. Multiples of the primes up to
// 59 come from and-ing repeating patterns; every other base prime strikes in
// unrolled turns of the wheel, or one multiple at a time when a turn is
// longer than a segment. The worker is built on it; it is exposed so it can
// be checked against a plain sieve.
class odd_prime_sieve {
public:
    // The most odd numbers one range may hold: one segment.
    static constexpr std::int64_t BLOCK_ODDS = SEGMENT_SPAN / 2;

    // Ranges must then be passed in ascending order without gaps from `first`.
    odd_prime_sieve(const std::vector<std::int32_t>& base_primes, std::int64_t first);

    // Sieves [low, high] (low odd, at most one segment) and writes its primes
    // to `out` in ascending order, which needs room for (high - low) / 2 + 1
    // values. Returns the end of what it wrote.
    std::int64_t* primes_of_block(std::int64_t low, std::int64_t high, std::int64_t* out);

private:
    // A base prime p = 30 q + r and the multiple it strikes next: the byte
    // of that multiple and the residue of its cofactor on the wheel.
    struct striker {
        std::uint64_t next_byte;
        std::uint32_t q;
        std::uint8_t wheel;
    };
    // The base primes above the pre-sieved ones with one residue r modulo
    // 30, ascending; kept apart so that each residue's strikes are compiled
    // with their masks as constants.
    struct residue_class {
        std::vector<striker> strikers;
        std::size_t active = 0;  // strikers[0, active) have begun striking
        std::size_t dense = 0;   // strikers[0, dense) can strike whole turns in a range
    };

    // Leaves in bytes_ one set bit for each prime between the bytes `first`
    // and `last` (absolute byte numbers, both included).
    void sieve_bytes(std::uint64_t first, std::uint64_t last);
    void copy_pattern(std::uint64_t first, std::size_t count);
    // Strikes the primes of residue class R from their next multiples up to
    // byte `count` of the range that starts at byte `first`.
    template <std::size_t R>
    void strike_class(std::uint64_t first, std::uint64_t count);
    std::int64_t* extract(std::int64_t low, std::int64_t high, std::int64_t* out) const;

    std::vector<std::uint8_t> bytes_;
    std::array<residue_class, 8> classes_;
    // Consecutive ranges share a byte; its final bits are kept from the one
    // range to the next, since the strikes in it are not repeated.
    std::uint64_t kept_byte_number_ = ~std::uint64_t{0};
    std::uint8_t kept_byte_ = 0;
};

}  // namespace prvosito
