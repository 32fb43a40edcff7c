// One worker of the parallel region: it sieves a slice of the odd numbers
// segment by segment with the kernel, counts the gaps between its primes,
// and in the same pass gathers them as 8-byte values, which it writes
// straight into their place in the staging result, where the placement
// says its slice begins. It keeps worker 0's progress line and folds its
// gaps into the shared histogram at the end. What it shares with the
// driver goes through `sieve_shared`, whose fields each say who writes them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "bound.hpp"
#include "file_io.hpp"
#include "kernel.hpp"
#include "placement.hpp"

namespace prvosito {

// The periodic check (and worker 0's progress line) runs after the segment
// whose first number leaves the remainder 3 modulo this period.
inline constexpr std::int64_t CHECK_PERIOD = 20 * SEGMENT_SPAN;
// Gaps 0 to 1499 are counted; larger gaps are not.
inline constexpr int GAP_BINS = 1500;

using gap_histogram = std::array<std::int64_t, GAP_BINS>;

// The gaps between consecutive primes of one worker, counted from the
// values it has gathered. Each of four consecutive gaps goes to a histogram
// of its own, so that equal gaps close together (frequent: six alone is a
// tenth of the gaps near 10^10) do not make an increment wait for the
// store of the one before; a gap too large to count goes to a bin past the
// last, never read.
class gap_tally {
public:
    // Counts the gaps of the ascending values [first, last), the first one's
    // from `previous`; returns the last value, or `previous` if there is none.
    std::int64_t add(const std::int64_t* first, const std::int64_t* last, std::int64_t previous);
    // Takes back one gap counted in error.
    void untake(std::int64_t gap);
    // Adds the counts to `sum`.
    void add_to(gap_histogram& sum) const;

private:
    using counts = std::array<std::int64_t, GAP_BINS + 1>;
    std::array<counts, 4> counts_{};
};

// What the worker of one slice hands back besides its gaps.
struct worker_outcome {
    std::int64_t found = 0;       // odd primes in the slice
    std::int64_t last_value = 0;  // the last value it wrote into the result (0 if none)
    std::optional<run_failure> failure;
};

// Writes `bytes` at `offset` of the result, or returns false with errno
// set; for a result that is not written with pwrite on a descriptor (the
// MPI build's shared file).
using result_writer = bool (*)(void* context, const void* data, std::size_t bytes, std::int64_t offset);

// The result being written: a file already sized to the target, which
// every worker writes at its own offsets, through `fd` or else `write`.
// With `write_behind_bytes`, a worker writing through `fd` starts the
// write-back of every run of that many bytes it has written, and of the
// rest once it has written its last value. With `direct_fd`, a second
// descriptor of the same file opened for direct writes, the whole pages of
// every write go through it, past the page cache.
struct result_file {
    int fd = -1;
    const std::string& path;  // for messages
    result_writer write = nullptr;
    void* write_context = nullptr;
    std::int64_t write_behind_bytes = 0;  // 0: the kernel writes back when it likes
    int direct_fd = -1;
};

// The slices this process sieves, [first, end) of all the run's slices:
// all of them, unless several processes share the run.
struct slice_share {
    int first = 0;
    int end = -1;  // -1: up to the last slice
};

// How the workers hear that a process sharing the run has failed, and how
// they tell the others that this one has: a failed run is lost on every
// process, so all of them may stop early. Empty when one process has the
// run to itself. `tell` may be called by every worker that fails, `heard`
// by any worker once per segment; both from inside the region.
struct peer_stop {
    void (*tell)(void* context) = nullptr;   // a worker of this process failed
    bool (*heard)(void* context) = nullptr;  // true once another process told of its failure
    void* context = nullptr;
};

// The record the driver shares with every worker of the region.
struct sieve_shared {
    std::int64_t search_bound;                     // read only
    const std::vector<std::int32_t>& base_primes;  // read only
    const result_placement& placement;             // read only; one slice per outcome
    result_file result;                            // read only; workers write disjoint ranges of it
    std::counting_semaphore<>& write_slots;        // taken by a worker for each of its writes
    gap_histogram& gap_counts;                     // each worker adds its own under the critical section
    std::atomic<bool>& stop_requested;             // raised by a worker that failed
    std::vector<worker_outcome>& outcomes;         // one per slice; each slice's worker fills its own
    slice_share share{};                           // read only
    peer_stop peers{};                             // read only
};

// The body of the parallel region: this thread sieves the slices of this
// process's share whose number within the share leaves its thread number
// modulo the threads running, normally exactly one.
void sieve_worker(sieve_shared& shared);

// Sieves slice `slice_index` (its numbers `slice`), writes its values
// into the result and folds its gaps into `shared`: what sieve_worker does
// for each of its slices, also called alone by tests of slices that no
// whole run reaches cheaply.
void sieve_worker_slice(sieve_shared& shared, int slice_index, worker_slice slice);

}  // namespace prvosito
