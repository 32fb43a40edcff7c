// The region's only shared state is the record of worker.hpp; the threads
// meet again only at the region's end, where the master has noted how
// many the runtime started.
#include "parallel_sieve.hpp"

#include <atomic>
#include <cstddef>
#include <utility>

#include <omp.h>

namespace prvosito {

namespace {

// A continued run's pieces that the stopped one finished: their outcomes
// and gaps come from their records, and no worker sieves them again.
void take_done_pieces(const region_setup& setup, sieve_run& run)
{
    if (setup.resume == nullptr) return;
    const auto pieces = static_cast<int>(run.outcomes.size());
    const int end = setup.share.end < 0 ? pieces : setup.share.end;
    for (int k = setup.share.first; k < end; ++k) {
        const piece_progress& record = setup.resume->pieces[static_cast<std::size_t>(k)];
        if (!record.done) continue;
        run.outcomes[static_cast<std::size_t>(k)] =
            worker_outcome{record.found, record.last_value, record.first_prime, record.last_prime, std::nullopt};
        for (std::size_t gap = 0; gap < run.gap_counts.size(); ++gap) run.gap_counts[gap] += record.gaps[gap];
    }
}

}  // namespace

sieve_run run_parallel_sieve(const run_slicing& slicing, const std::vector<std::int32_t>& base_primes,
                             const result_placement& placement, result_sink& sink, const region_setup& setup)
{
    sieve_run run;
    std::atomic<bool> stop_requested{false};
    run.outcomes.resize(placement.pieces.size());
    take_done_pieces(setup, run);
    sieve_shared shared{slicing, base_primes, placement, sink, run.gap_counts, stop_requested, run.outcomes, setup};
    int started = 0;
#pragma omp parallel
    {
#pragma omp master
        started = omp_get_num_threads();
        sieve_worker(shared);
    }
    run.started_workers = started;
    add_gaps_between_pieces(run.outcomes, slicing.pieces_per_slice, run.gap_counts);
    for (worker_outcome& outcome : run.outcomes) {
        if (outcome.failure && !run.failure) run.failure = std::move(outcome.failure);
    }
    return run;
}

std::vector<std::int64_t> found_per_piece(const std::vector<worker_outcome>& outcomes)
{
    std::vector<std::int64_t> found;
    for (const worker_outcome& outcome : outcomes) found.push_back(outcome.found);
    return found;
}

void add_gaps_between_pieces(const std::vector<worker_outcome>& outcomes, int pieces_per_slice, gap_histogram& gaps)
{
    std::int64_t last_prime = 0;  // of the slice so far
    for (std::size_t k = 0; k < outcomes.size(); ++k) {
        if (k % static_cast<std::size_t>(pieces_per_slice) == 0) last_prime = 0;
        const worker_outcome& piece = outcomes[k];
        if (piece.first_prime == 0) continue;
        const std::int64_t gap = piece.first_prime - last_prime;
        if (last_prime != 0 && gap < GAP_BINS) ++gaps[static_cast<std::size_t>(gap)];
        last_prime = piece.last_prime;
    }
}

}  // namespace prvosito
