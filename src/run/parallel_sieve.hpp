// The one parallel region of a run: a worker per thread takes the pieces
// of this process's share (worker.hpp), each writes its values straight
// into its place through the sink, and once all are done the gaps across
// the borders between the pieces of a slice, which no worker sees, are
// added, and the first failure is picked out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gap_tally.hpp"
#include "placement.hpp"
#include "result_sink.hpp"
#include "run_failure.hpp"
#include "slicing.hpp"
#include "worker.hpp"

namespace prvosito {

// What the parallel region leaves: the gaps and outcomes of this
// process's pieces, and the first failure among them.
struct sieve_run {
    gap_histogram gap_counts{};
    int started_workers = 0;
    std::vector<worker_outcome> outcomes;  // one per piece of the run; this process's filled
    std::optional<run_failure> failure;
};

// The region, with as many threads as omp_set_num_threads asked for:
// every piece of this process's share is sieved and its values written
// into `sink` at the place the placement gives it; the peers (when several
// processes share the run) stop the workers early when another fails. The
// gaps include those across the borders between the pieces of a slice.
sieve_run run_parallel_sieve(const run_slicing& slicing, const std::vector<std::int32_t>& base_primes,
                             const result_placement& placement, result_sink& sink, const region_setup& setup = {});

// The odd primes each piece's worker found, in piece order.
std::vector<std::int64_t> found_per_piece(const std::vector<worker_outcome>& outcomes);

// Adds the gaps across the borders between consecutive pieces of the same
// slice, which no piece's worker sees, from `outcomes` (one per piece, in
// piece order, `pieces_per_slice` to a slice); pieces without a prime are
// passed over. The gaps across the borders of slices are not counted.
void add_gaps_between_pieces(const std::vector<worker_outcome>& outcomes, int pieces_per_slice, gap_histogram& gaps);

}  // namespace prvosito
