// prvosito: writes exactly the requested number of primes to tmp.bin, using
// the chosen share of the processors, and reports how long it took.
//
// The order of the stages: the dialogue (or the job from the command
// line, which asks nothing and waits for nothing), the worker budget, the bound and
// the places of the pieces, the staging file, the one parallel region, the
// check of the counts, and the end of the run (stages.hpp). Everything
// here runs on the main thread, which also takes part in the region as
// worker 0. A run takes the folder only once both answers are accepted (a
// busy folder is refused before the first question, as a courtesy), so
// rejected input still creates nothing, and every file of a run is created
// on this thread, where an interrupt is held off until the new file is
// recorded for removal.
#include <cstdint>
#include <memory>
#include <optional>

#include <omp.h>

#include "bound.hpp"
#include "dialogue.hpp"
#include "exit_status.hpp"
#include "file_io.hpp"
#include "machine_caches.hpp"
#include "parallel_sieve.hpp"
#include "placement.hpp"
#include "progress_line.hpp"
#include "result_format.hpp"
#include "slicing.hpp"
#include "stages.hpp"
#include "worker_budget.hpp"

using namespace prvosito;

namespace {

int end_with(const run_failure& failure)
{
    say_failure(failure);
    return EXIT_RUN_FAILED;
}

}  // namespace

int main(int argc, char** argv)
{
    // First of all, so that no file of the run can take a closed standard
    // descriptor's number, not even the answer to --help.
    if (auto failure = secure_standard_streams()) return end_with(*failure);
    run_options options;
    if (const std::optional<int> status = answer_arguments(argc, argv, options, "prvosito")) return *status;
    const bool asked = !options.job;
    std::optional<run_job> job = options.job;
    if (asked) {
        if (auto failure = open_the_dialogue()) return end_with(*failure);
        job = ask_for_the_job();
        if (!job) return EXIT_REJECTED;
    }
    const std::int64_t target_count = job->target_count;
    if (auto failure = take_the_folder(options.durable)) return end_with(*failure);

    const double start_time = omp_get_wtime();
    const int max_threads = omp_get_max_threads();
    const std::int64_t budget = workers_to_start(job->cpu_percent, max_threads, omp_get_thread_limit());
    if (auto failure = check_worker_budget(budget, max_threads)) return end_with(*failure);
    const int requested_workers = static_cast<int>(budget);
    omp_set_num_threads(requested_workers);
    print_allocation_line(requested_workers, max_threads, job->cpu_percent, asked);

    const std::int64_t search_bound = estimate_search_bound(target_count);
    if (auto failure = check_disk_space_for(target_count)) return end_with(*failure);
    if (auto failure = check_result_names()) return end_with(*failure);
    const base_prime_table base = collect_base_primes(search_bound);

    run_files files;
    arm_run_cleanup(files);
    // A result the page cache cannot take goes to the disk as it is written:
    // past the cache, and in rounds, so that all workers write near one place.
    const std::int64_t result_bytes = prime_file_bytes(target_count);
    const write_plan plan = plan_writes(result_bytes, requested_workers);
    const run_slicing slicing{search_bound, requested_workers, plan.rounds};
    const placement_outcome placed = place_pieces(target_count, slicing, requested_workers);
    if (placed.failure) return fail_run(*placed.failure, files);
    const result_placement& placement = placed.placement;
    if (auto failure = files.create_prime_staging(result_bytes)) return fail_run(*failure, files);
    if (plan.past_cache) {
        if (auto failure = files.open_prime_direct()) return fail_run(*failure, files);
    }
    const std::unique_ptr<result_sink> sink = staging_sink(files, options, plan);
    const bool progress_line = progress_line_shown(asked);
    sieve_run sieve = run_parallel_sieve(slicing, base.base_primes, placement, *sink, {.kernel = machine_kernel_setup(), .progress_line = progress_line});
    if (!sieve.failure) sieve.failure = close_staged_result(files, options);
    if (!sieve.failure) sieve.failure = check_placement(placement, found_per_piece(sieve.outcomes));
    if (progress_line) end_progress_line();
    if (sieve.failure) return fail_run(*sieve.failure, files);
    const result_summary summary{target_count, sieve.outcomes[placement.piece_of_last_value()].last_value};
    return finish_run(sieve.gap_counts, summary, sieve.started_workers, requested_workers, start_time, files, options);
}
