// One worker of the parallel region: it sieves its slice of the odd numbers
// segment by segment with the kernel, counts the gaps between its primes,
// writes them to its own worker file, keeps worker 0's progress line, and
// folds its gaps into the shared histogram at the end. What it shares with
// the driver goes through `sieve_shared`, whose fields each say who writes
// them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "compact_primes.hpp"
#include "bound.hpp"
#include "kernel.hpp"
#include "run_files.hpp"

namespace prvosito {

// The periodic check (and worker 0's progress line) runs after the segment
// whose first number leaves the remainder 3 modulo this period.
inline constexpr std::int64_t CHECK_PERIOD = 20 * SEGMENT_SPAN;
// Gaps 0 to 1499 are counted; larger gaps are not.
inline constexpr int GAP_BINS = 1500;

using gap_histogram = std::array<std::int64_t, GAP_BINS>;

// What one worker hands back besides its fold: what its file holds.
struct worker_outcome {
    worker_file_index file;
    std::optional<run_failure> failure;
};

// The record the driver shares with every worker of the region.
struct sieve_shared {
    std::int64_t search_bound;                       // read only
    const std::vector<std::int32_t>& base_primes;    // read only
    gap_histogram& gap_counts;                       // each worker adds its own under the critical section
    std::atomic<bool>& stop_requested;               // raised by a worker that failed
    std::vector<worker_outcome>& outcomes;           // one slot per worker asked for; each fills its own
    std::atomic<int>& worker_count;                  // how many workers the runtime started; set by worker 0
    run_files& files;                                // each worker takes its own file's descriptor from it
};

// The body of the parallel region: sieves this thread's slice, writes its
// primes to its worker file and folds its gaps into `shared`.
void sieve_worker(sieve_shared& shared);

// What sieve_worker does once it knows its slice: also called alone, by
// tests of slices that no whole run reaches cheaply.
void sieve_worker_slice(sieve_shared& shared, int worker_index, worker_slice slice);

}  // namespace prvosito
