// One worker of the parallel region: it sieves its pieces of the odd
// numbers (normally one, its whole slice) segment by segment with the
// kernel, counts the gaps between their primes, and in the same pass
// gathers them as 8-byte values, which it writes straight into their place
// in the staging result, where the placement says each piece begins. The
// worker of piece 0 keeps worker 0's progress line. Each piece's gaps are
// folded into the shared histogram at its end; the gaps across the borders
// between the pieces of one slice are added once all are sieved. What a
// worker shares with the driver goes through `sieve_shared`, whose fields
// each say who writes them.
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
#include "gap_tally.hpp"
#include "kernel.hpp"
#include "placement.hpp"

namespace prvosito {

// Worker 0's progress line is shown after every this many segments of its
// work, from its first: for slice 0, which starts at 3, after the segments
// whose first number leaves the remainder 3 modulo 20 segment spans.
inline constexpr std::int64_t CHECK_SEGMENTS = 20;
// What the worker of one piece hands back besides its gaps.
struct worker_outcome {
    std::int64_t found = 0;        // odd primes in the piece
    std::int64_t last_value = 0;   // the last value it wrote into the result (0 if none)
    std::int64_t first_prime = 0;  // its first and last odd prime (0 if none), for the
    std::int64_t last_prime = 0;   // gaps across the borders inside a slice
    std::optional<run_failure> failure;
};

// Adds the gaps across the borders between consecutive pieces of the same
// slice, which no piece's worker sees, from `outcomes` (one per piece, in
// piece order, `pieces_per_slice` to a slice); pieces without a prime are
// passed over. The gaps across the borders of slices are not counted.
void add_gaps_between_pieces(const std::vector<worker_outcome>& outcomes, int pieces_per_slice, gap_histogram& gaps);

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

// The pieces this process sieves, [first, end) of all the run's pieces:
// all of them, unless several processes share the run (whose slices are
// sieved whole, one piece each).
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
    run_slicing slicing;                           // read only
    const std::vector<std::int32_t>& base_primes;  // read only
    const result_placement& placement;             // read only; one piece per outcome
    result_file result;                            // read only; workers write disjoint ranges of it
    std::counting_semaphore<>& write_slots;        // taken by a worker for each of its writes
    gap_histogram& gap_counts;                     // each worker adds its own under the critical section
    std::atomic<bool>& stop_requested;             // raised by a worker that failed
    std::vector<worker_outcome>& outcomes;         // one per piece; each piece's worker fills its own
    slice_share share{};                           // read only
    peer_stop peers{};                             // read only
};

// The body of the parallel region: this thread sieves, in ascending order,
// the pieces of this process's share whose number within the share leaves
// its thread number modulo the threads running; with one piece per slice
// and a thread per slice, exactly one. So the threads take the pieces
// round by round, one each, and a round's pieces lie side by side.
void sieve_worker(sieve_shared& shared);

// Sieves piece `piece_index` (its numbers `piece`), writes its values into
// the result and folds its gaps into `shared`: what sieve_worker does for
// each of its pieces, there with the progress line, also called alone by
// tests of pieces that no whole run reaches cheaply.
void sieve_worker_slice(sieve_shared& shared, int piece_index, worker_slice piece);

}  // namespace prvosito
