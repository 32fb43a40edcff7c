// One worker of the parallel region: it sieves its pieces of the odd
// numbers (normally one, its whole slice) segment by segment with the
// kernel, counts the gaps between their primes, and in the same pass
// gathers them as 8-byte values, which it hands to the result's sink at
// their place, where the placement says each piece begins. The worker of
// piece 0 keeps worker 0's progress line. Each piece's gaps are folded
// into the shared histogram at its end. What a worker shares with the
// rest of the run goes through `sieve_shared`, whose fields each say who
// writes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "gap_tally.hpp"
#include "kernel.hpp"
#include "piece_progress.hpp"
#include "placement.hpp"
#include "result_sink.hpp"
#include "run_failure.hpp"
#include "slicing.hpp"

namespace prvosito {

// What the worker of one piece hands back besides its gaps.
struct worker_outcome {
    std::int64_t found = 0;        // odd primes in the piece
    std::int64_t last_value = 0;   // the last value it wrote into the result (0 if none)
    std::int64_t first_prime = 0;  // its first and last odd prime (0 if none), for the
    std::int64_t last_prime = 0;   // gaps across the borders inside a slice
    std::optional<run_failure> failure;
};

// The pieces this process sieves, [first, end) of all the run's pieces:
// all of them, unless several processes share the run (whose slices are
// sieved whole, one piece each).
struct piece_share {
    int first = 0;
    int end = -1;  // -1: up to the last piece
};

// The other processes of a run that several share. A failed run is lost on
// every process, so all of them may stop early: the workers tell the
// others when one of them fails, and listen for the others' failures.
class run_peers {
public:
    virtual ~run_peers() = default;
    // A worker of this process failed; every worker that fails may call it.
    virtual void tell_failure() = 0;
    // Whether another process has told of its failure; any worker may ask,
    // once per segment.
    virtual bool heard_failure() = 0;
};

// How this process's region fits the run: the kernel's fit to this
// machine (read by the app: the run reads no file), its share of the
// pieces, the other processes (none when one process has the run), and
// whether worker 0 draws the progress line; where the workers hand their
// pieces' progress (none: nobody keeps it), and what a continued run
// starts from (none: every piece from its start). The default kernel is
// the portable one, which every x86-64 runs at sizes nearly every core has.
struct region_setup {
    kernel_setup kernel{DEFAULT_CACHE_SIZES, {presieve_path::sse2, readout_path::bit_loop}};
    piece_share share{};
    run_peers* peers = nullptr;
    bool progress_line = true;
    progress_journal* journal = nullptr;
    const run_resume* resume = nullptr;
};

// The record the region shares with every worker.
struct sieve_shared {
    run_slicing slicing;                           // read only
    const std::vector<std::int32_t>& base_primes;  // read only
    const result_placement& placement;             // read only; one piece per outcome
    result_sink& sink;                             // each piece writes its own range of it
    gap_histogram& gap_counts;                     // each worker adds its own under the critical section
    std::atomic<bool>& stop_requested;             // raised by a worker that failed
    std::vector<worker_outcome>& outcomes;         // one per piece; each piece's worker fills its own
    region_setup setup{};                          // read only
};

// The body of the parallel region: this thread sieves, in ascending order,
// the pieces of this process's share not yet done whose number among them
// leaves its thread number modulo the threads running; with one piece per
// slice and a thread per slice, exactly one. So the threads take the
// pieces round by round, one each, and a round's pieces lie side by side.
// A piece that a continued run finds begun goes on from its record.
void sieve_worker(sieve_shared& shared);

// Sieves piece `piece_index` (its numbers `piece`), writes its values into
// the result and folds its gaps into `shared`: what sieve_worker does for
// each of its pieces, there with the progress line, also called alone by
// tests of pieces that no whole run reaches cheaply.
void sieve_one_piece(sieve_shared& shared, int piece_index, odd_range piece);

}  // namespace prvosito
