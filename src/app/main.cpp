// prvosito: writes exactly the requested number of primes to tmp.bin, using
// the chosen share of the processors, and reports how long it took.
//
// The driver: the dialogue, the worker budget, the order of the stages, the
// report and the exit pause. Everything here runs on the main thread, which
// also takes part in the parallel region as worker 0. A run takes the folder
// only once both answers are accepted (a busy folder is refused before the
// first question, as a courtesy), so rejected input still creates
// nothing, and every file of a run is created on this thread (the staging
// prime file before the region, which the workers fill in place), where an
// interrupt is held off until the new file is recorded for removal.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include <omp.h>

#include "bound.hpp"
#include "dialogue.hpp"
#include "direct_writes.hpp"
#include "stages.hpp"
#include "placement.hpp"
#include "run_files.hpp"
#include "tunables.hpp"
#include "worker.hpp"

using namespace prvosito;

int main(int argc, char** argv)
{
    // First of all, so that no file of the run can take a closed standard
    // descriptor's number, not even the answer to --help.
    if (auto failure = secure_standard_streams()) {
        say_failure(*failure);
        return EXIT_RUN_FAILED;
    }
    run_options options;
    if (const std::optional<int> status = answer_arguments(argc, argv, options)) return *status;
    if (auto failure = open_the_dialogue()) {
        say_failure(*failure);
        return EXIT_RUN_FAILED;
    }
    const std::optional<std::int64_t> target = ask_target_count();
    if (!target) return EXIT_REJECTED;
    const std::int64_t target_count = *target;
    const std::optional<int> cpu_percent = ask_cpu_percent();
    if (!cpu_percent) return EXIT_REJECTED;
    if (auto failure = take_the_folder()) {
        say_failure(*failure);
        return EXIT_RUN_FAILED;
    }

    const double start_time = omp_get_wtime();
    const int max_threads = omp_get_max_threads();
    const std::int64_t budget = workers_to_start(*cpu_percent, max_threads, omp_get_thread_limit());
    if (auto failure = check_worker_budget(budget, max_threads)) {
        say_failure(*failure);
        return EXIT_RUN_FAILED;
    }
    const int requested_workers = static_cast<int>(budget);
    omp_set_num_threads(requested_workers);
    std::printf("\nAlokujem %d z %d jadier CPU (zvolenych %d%% vykonu)...\n", requested_workers, max_threads, *cpu_percent);

    const std::int64_t search_bound = estimate_search_bound(target_count);
    if (auto failure = check_disk_space(target_count)) {
        say_failure(*failure);
        return EXIT_RUN_FAILED;
    }
    if (auto failure = check_result_names()) {
        say_failure(*failure);
        return EXIT_RUN_FAILED;
    }
    const base_prime_table base = collect_base_primes(search_bound);

    run_files files;
    arm_run_cleanup(files);
    // A result the page cache cannot take goes to the disk as it is written:
    // past the cache, and in rounds, so that all workers write near one place.
    const bool past_cache = writes_past_page_cache(8 * target_count);
    const run_slicing slicing{search_bound, requested_workers, past_cache ? DIRECT_WRITE_ROUNDS : 1};
    const placement_outcome placed = place_slices(target_count, slicing, requested_workers);
    if (placed.failure) return fail_run(*placed.failure, files);
    const result_placement& placement = placed.placement;
    if (auto failure = files.create_merged_staging(8 * target_count)) return fail_run(*failure, files);
    if (past_cache) {
        if (auto failure = files.open_merged_direct()) return fail_run(*failure, files);
    }
    sieve_run sieve = run_parallel_sieve(slicing, base.base_primes, placement, staged_result(files, options));
    if (!sieve.failure) sieve.failure = close_staged_result(files, options);
    if (!sieve.failure) sieve.failure = check_placement(placement, found_per_slice(sieve.outcomes));
    std::printf("\rVlakno 0 Progres: 100.0 %%\n");
    if (sieve.failure) return fail_run(*sieve.failure, files);
    const result_summary summary{target_count, sieve.outcomes[placement.slice_of_last_value()].last_value};
    return finish_run(sieve.gap_counts, summary, sieve.started_workers, requested_workers, start_time, files, options);
}
