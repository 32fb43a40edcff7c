// Each stage returns its failure as a value; only the two programs' main
// functions turn one into an exit status, through fail_run.
#include "stages.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <omp.h>

#include "cleanup.hpp"
#include "direct_writes.hpp"
#include "disk_space.hpp"
#include "durability.hpp"
#include "exit_status.hpp"
#include "file_sink.hpp"
#include "folder_lock.hpp"
#include "open_mpi_names.hpp"
#include "publication.hpp"
#include "result_format.hpp"
#include "stale_files.hpp"
#include "statistics_file.hpp"
#include "tunables.hpp"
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

std::optional<run_failure> take_the_folder(bool durable)
{
    if (auto failure = lock_current_folder()) return failure;
    return remove_stale_run_files(is_open_mpi_io_file, durable);
}

std::optional<run_failure> check_disk_space_for(std::int64_t target_count)
{
    const std::int64_t needed = prime_file_bytes(target_count) + statistics_file_max_bytes(GAP_BINS);
    return check_disk_space(static_cast<std::uint64_t>(needed));
}

std::optional<run_failure> check_result_names()
{
    if (auto failure = check_result_name_free(PRIME_FILE_NAME)) return failure;
    return check_result_name_free(STATISTICS_FILE_NAME);
}

void arm_run_cleanup(run_files& files)
{
    arm_interrupt_cleanup(files);
    arm_runtime_exit_cleanup("OpenMP ukoncilo vypocet (napriklad sa nepodarilo spustit vlakno).", EXIT_RUN_FAILED);
}

write_plan plan_writes(std::int64_t result_bytes, int workers)
{
    if (!outgrows_page_cache(result_bytes)) return {false, false, 1, WRITE_BLOCK_BYTES, MAX_CONCURRENT_WRITES};
    const int writers = LARGE_RESULT_WRITERS_AT_ONCE > 0 ? std::min(LARGE_RESULT_WRITERS_AT_ONCE, workers) : workers;
    return {true, LARGE_RESULT_PAST_THE_CACHE, LARGE_RESULT_ROUNDS, LARGE_RESULT_WRITE_BLOCK_BYTES, writers};
}

std::unique_ptr<result_sink> staging_sink(const run_files& files, const run_options& options, const write_plan& plan)
{
    if (plan.past_cache && files.prime_direct_fd() >= 0) {
        return std::make_unique<direct_file_sink>(files.prime_staging_fd(), files.prime_direct_fd(),
                                                  files.prime_staging_path(), plan.block_bytes, plan.writers_at_once);
    }
    // A file system that takes no direct writes gets the sizes of the page cache's way.
    const bool cached_plan = !plan.past_cache;
    return std::make_unique<file_sink>(files.prime_staging_fd(), files.prime_staging_path(),
                                       cached_plan ? plan.block_bytes : WRITE_BLOCK_BYTES,
                                       cached_plan ? plan.writers_at_once : MAX_CONCURRENT_WRITES,
                                       options.durable ? WRITE_BEHIND_BYTES : 0);
}

std::optional<run_failure> close_staged_result(run_files& files, const run_options& options)
{
    if (options.durable && files.prime_staging_fd() >= 0) {
        if (auto failure = sync_data(files.prime_staging_fd(), files.prime_staging_path())) return failure;
    }
    return files.close_prime_staging();
}

int finish_run(const gap_histogram& gap_counts, const result_summary& summary, int started_workers,
               int requested_workers, double start_time, run_files& files, const run_options& options)
{
    say_fewer_workers(started_workers, requested_workers);
    // Worded when per-worker files were joined at the end; the console's lines stay byte for byte.
    std::printf("Vypocty ukoncene. Spajam a orezavam docasne subory na presny pocet...\n");
    std::fflush(stdout);  // say so at once, even through a pipe
    if (auto failure = write_results(gap_counts, files, options.durable)) return fail_run(*failure, files);
    // At once, so that the earlier tmp.bin's blocks are freed while the
    // report is read, by a process of its own: the exit need not wait.
    const std::optional<std::string> left = files.remove_earlier_result();
    disarm_interrupt_cleanup();
    print_report(omp_get_wtime() - start_time, summary);
    unlock_current_folder();  // both results are in place: the next run need not wait for the exit pause
    if (left) say_line(*left);  // a warning only: the run has succeeded
    return options.job ? exit_after_report() : exit_after_pause();
}

int fail_run(const run_failure& failure, run_files& files)
{
    const std::optional<run_failure> removal = files.remove_all();
    disarm_interrupt_cleanup();
    say_failure(with_removal_failure(failure, removal));
    return EXIT_RUN_FAILED;
}

std::optional<int> answer_arguments(int argc, char** argv, run_options& options, std::string_view program, bool print)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const std::variant<run_options, option_answer> parsed = parse_prvosito_arguments(args, program);
    if (const auto* asked = std::get_if<run_options>(&parsed)) {
        options = *asked;
        return std::nullopt;
    }
    const option_answer& answer = std::get<option_answer>(parsed);
    if (print) std::fputs(answer.text.c_str(), answer.to_stderr ? stderr : stdout);
    return answer.exit_status;
}

}  // namespace prvosito
