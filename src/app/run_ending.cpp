// Each stage returns its failure as a value; only here, at the end of a
// run, is one turned into an exit status and said.
#include "run_ending.hpp"

#include <cstdio>
#include <string>

#include <omp.h>

#include "cleanup.hpp"
#include "durability.hpp"
#include "exit_status.hpp"
#include "folder_lock.hpp"
#include "report.hpp"
#include "statistics_file.hpp"
#include "worker_budget.hpp"

namespace prvosito {

namespace {

// Writes the statistics and only then puts both results in place. A
// durable run's publication puts the new pair's names on the disk while the
// earlier pair can still come back; the last sync of the folder puts the
// last name there too. A failure of that one can no longer take the new
// pair back (the earlier statistics are replaced): the run fails with the
// new pair in place, its data on the disk.
std::optional<run_failure> write_results(const gap_histogram& gap_counts, run_files& files, bool durable)
{
    if (auto failure = write_gap_statistics(gap_counts, files.statistics_staging_path(), durable)) return failure;
    if (auto failure = publish_results(files, durable)) return failure;
    if (!durable) return std::nullopt;
    return sync_current_folder();
}

}  // namespace

void arm_run_cleanup(run_files& files)
{
    arm_interrupt_cleanup(files);
    arm_runtime_exit_cleanup("OpenMP ukoncilo vypocet (napriklad sa nepodarilo spustit vlakno).", EXIT_RUN_FAILED);
}

int finish_run(const run_context& run, const team_outcome& sieved, run_files& files)
{
    say_fewer_workers(sieved.started_workers, run.requested_workers);
    // Worded when per-worker files were joined at the end; the console's lines stay byte for byte.
    std::printf("Vypocty ukoncene. Spajam a orezavam docasne subory na presny pocet...\n");
    say_now();
    if (auto failure = write_results(sieved.gap_counts, files, run.options.durable)) return fail_run(*failure, files);
    // At once, so that the earlier tmp.bin's blocks are freed while the
    // report is read, by a process of its own: the exit need not wait. The
    // journal goes with it: nothing is left to continue.
    const std::optional<std::string> left = files.remove_earlier_result();
    disarm_interrupt_cleanup();
    print_report(omp_get_wtime() - run.start_time, {run.job.target_count, sieved.last_value});
    unlock_current_folder();  // both results are in place: the next run need not wait for the exit pause
    if (left) say_line(*left);  // a warning only: the run has succeeded
    return run.asked ? exit_after_pause() : exit_after_report();
}

int fail_run(const run_failure& failure, run_files& files)
{
    const std::optional<run_failure> removal = files.remove_all();
    disarm_interrupt_cleanup();
    say_failure(with_removal_failure(failure, removal));
    return EXIT_RUN_FAILED;
}

}  // namespace prvosito
