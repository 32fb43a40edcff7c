// How the processes of prvosito-mpi share one run: the answers go from the
// first process to all, the workers of all processes take the slices in
// process order, the placement is counted by all together, and the counts
// and gaps come back to the first process, which publishes. Every stage
// that can fail ends in one collective exchange that tells every process
// the first failure, so all of them fail together, and none publishes on
// a partial success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gap_tally.hpp"
#include "mpi_world.hpp"
#include "placement.hpp"
#include "run_failure.hpp"
#include "worker.hpp"

namespace prvosito {

// Collective: every process gets the failure of the lowest-ranked process
// that has one, or nothing when none has. The one exchange that decides
// whether the run goes on.
std::optional<run_failure> agree_on_failure(const mpi_world& world, const std::optional<run_failure>& local);

// The dialogue's outcome, sent from the first process to all.
struct run_answers {
    bool accepted = false;
    std::int64_t target_count = 0;
    int cpu_percent = 0;
};
void share_answers(run_answers& answers);

// Text of the first process, sent to all (the staging file's name).
void share_text(std::string& text);
// Words of the first process, sent to all (a stopped run's journal).
void share_words(std::vector<std::int64_t>& words);
// The first process's exit status, sent to all.
int share_status(int status);

// Which slices each process's workers take: the workers of all processes,
// in process order, so that the slices are those of one process with
// `total_workers` workers.
struct worker_shares {
    int total_workers = 0;
    int total_max_threads = 0;  // the sum of every process's OpenMP maximum
    piece_share own;            // this process's slices
};
// Collective; `workers` and `max_threads` are this process's own.
worker_shares share_workers(const mpi_world& world, int workers, int max_threads);

// Collective: how many processes of the job run on this process's machine
// (those that can share memory with it), this one included.
int processes_on_this_machine();

// Collective: the placement of the pieces of `slicing`, each process
// counting its part of the borders on `threads` threads and the counts
// exchanged, so that every process holds the same whole placement; a
// failed count fails every process.
placement_outcome place_pieces_together(const mpi_world& world, std::int64_t target_count,
                                        const run_slicing& slicing, int threads);

// What the first process needs of every process's slices and gaps.
struct job_totals {
    gap_histogram gap_counts{};
    std::vector<std::int64_t> found;        // per slice
    std::vector<std::int64_t> last_values;  // per slice
    int started_workers = 0;
};
// Collective: sums this process's gaps, counts and started workers into
// the first process's totals; `outcomes` holds every slice, those of other
// processes untouched. Meaningful on the first process only.
job_totals gather_totals(const gap_histogram& gap_counts, const std::vector<worker_outcome>& outcomes,
                         int started_workers);

}  // namespace prvosito
