#include "stages.hpp"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <semaphore>
#include <string_view>
#include <variant>
#include <vector>

#include <omp.h>

#include "command_line.hpp"
#include "dialogue.hpp"
#include "durability.hpp"
#include "statistics_file.hpp"
#include "tunables.hpp"

namespace prvosito {

namespace {

// Why a run does not fit, when the earlier tmp.bin is the reason: it stays
// on disk until the new one is published, and without it the run would fit.
std::string earlier_result_in_the_way(std::uint64_t needed, std::uint64_t free)
{
    const std::uint64_t earlier = earlier_result_bytes();
    if (earlier == 0 || needed - free > earlier) return "";
    char reason[160];
    std::snprintf(reason, sizeof reason,
                  " Miesto zabera predchadzajuci vysledok tmp.bin (%.2f GB), ktory zostava do konca behu; ak ho netreba, "
                  "zmaz ho.",
                  static_cast<double>(earlier) / 1e9);
    return reason;
}

// `bytes` in GB (10^9 bytes) with `decimals` decimals (at most 9), rounded
// half up, in whole numbers so that every byte counts.
std::string gigabytes(std::uint64_t bytes, int decimals)
{
    std::uint64_t unit = 1;
    for (int k = decimals; k < 9; ++k) unit *= 10;
    const std::uint64_t rounded = bytes / unit + (bytes % unit >= (unit + 1) / 2 ? 1 : 0);
    const std::uint64_t scale = 1000000000 / unit;
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%0*" PRIu64, rounded / scale, decimals, rounded % scale);
    return text;
}

// SIGPIPE is ignored, so a console whose reader went away shows here as a
// failed write, as does a full device.
std::optional<run_failure> check_console()
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && std::ferror(stdout) == 0) return std::nullopt;
    return file_failure("nepodarilo sa zapisat na", "standardny vystup", errno != 0 ? errno : EIO);
}

// The allocation line keeps the count the run asked for; when the runtime's
// settings gave fewer workers, standard error says so once they are done.
void say_fewer_workers(int started_workers, int requested_workers)
{
    const std::string note =
        fewer_workers_note(started_workers, requested_workers, omp_get_dynamic() != 0, omp_get_max_active_levels());
    if (note.empty()) return;
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", note.c_str());
}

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

void print_report(double elapsed_seconds, const result_summary& merged)
{
    std::printf("\n=== HOTOVO ===\n");
    std::printf("Celkovy cas: %.2f s\n", elapsed_seconds);
    std::printf("Presny pocet zapisanych prvocisiel: %" PRId64 "\n", merged.written_count);
    std::printf("Posledne prvocislo (index %" PRId64 "): %" PRId64 "\n", merged.written_count, merged.last_prime);
}

// The exit pause. The first read normally takes the line end left behind
// by the percentage; the second waits for Enter. At the end of input both
// return at once. A console that cannot show the prompt fails the run (the
// results are in place by then: nobody would see it).
int exit_after_pause()
{
    std::printf("\nStlac Enter pre ukoncenie...");
    if (const std::optional<run_failure> failure = check_console()) {
        say_failure(*failure);
        return EXIT_RUN_FAILED;
    }
    std::getchar();
    std::getchar();
    return 0;
}

}  // namespace

void say_failure(const run_failure& failure)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", failure.message.c_str());
}

std::optional<run_failure> open_the_dialogue()
{
    std::printf("--- MAXIMALNA PARALELIZACIA S KONTROLOU VYKONU ---\n");
    return check_folder_not_busy();
}

std::optional<std::int64_t> ask_target_count()
{
    std::printf("Zadaj cielovy pocet prvocisiel (napr. 1000000000): ");
    std::fflush(stdout);
    const integer_input input = read_integer(stdin);
    const bool too_large = input.status == integer_input::kind::too_large ||
                           (input.status == integer_input::kind::value && input.value > MAX_TARGET_COUNT);
    if (too_large) {
        say_failure(run_failure{"Prilis velky cielovy pocet. Najvacsi povoleny je " + std::to_string(MAX_TARGET_COUNT) + "."});
        return std::nullopt;
    }
    if (input.status != integer_input::kind::value || input.value < 1) return std::nullopt;
    return input.value;
}

std::optional<int> ask_cpu_percent()
{
    std::printf("Zadaj kolko %% vykonu CPU chces pouzit (1 - 100): ");
    std::fflush(stdout);
    const integer_input input = read_integer(stdin);
    if (input.status != integer_input::kind::value || input.value < 1 || input.value > 100) {
        std::printf("Neplatne percento v\xC3\xBDkonu.\n");
        return std::nullopt;
    }
    return static_cast<int>(input.value);
}

// Refuses a worker count the run cannot start before the allocation line
// claims it: OMP_NUM_THREADS reaches omp_get_max_threads() unchecked, and
// the runtime wraps values beyond 32 bits to negative ones.
std::optional<run_failure> check_worker_budget(std::int64_t workers, int max_threads)
{
    if (is_runnable_worker_count(workers)) return std::nullopt;
    if (max_threads < 1) {
        return run_failure{"Chyba: OpenMP hlasi neplatny najvacsi pocet vlakien: " + std::to_string(max_threads) + "."};
    }
    return run_failure{"Chyba: " + std::to_string(workers) + " vlakien je viac, nez tento program spusti (najviac " +
                       std::to_string(MAX_WORKERS) + ")."};
}

std::string disk_space_refusal(std::uint64_t needed, std::uint64_t free)
{
    std::string needed_text;
    std::string free_text;
    // Nine decimals are bytes, where the two differ.
    for (int decimals = 2; decimals <= 9 && needed_text == free_text; ++decimals) {
        needed_text = gigabytes(needed, decimals);
        free_text = gigabytes(free, decimals);
    }
    return "Chyba: nedostatok miesta na disku: beh potrebuje " + needed_text + " GB, volnych je " + free_text + " GB.";
}

// Refuses a run whose files cannot fit before any of them is written: the
// prime file's 8 bytes per prime and the statistics file.
std::optional<run_failure> check_disk_space(std::int64_t target_count)
{
    const auto needed = static_cast<std::uint64_t>(8 * target_count + STATISTICS_FILE_MAX_BYTES);
    const std::optional<std::uint64_t> free = free_bytes_in_current_folder();
    if (!free || needed <= *free) return std::nullopt;
    return run_failure{disk_space_refusal(needed, *free) + earlier_result_in_the_way(needed, *free)};
}

sieve_run run_parallel_sieve(const run_slicing& slicing, const std::vector<std::int32_t>& base_primes,
                             const result_placement& placement, const result_file& result, slice_share share,
                             peer_stop peers)
{
    sieve_run run;
    std::atomic<bool> stop_requested{false};
    run.outcomes.resize(placement.slices.size());
    std::counting_semaphore<> write_slots(MAX_CONCURRENT_WRITES);
    sieve_shared shared{slicing,        base_primes,    placement,    result, write_slots,
                        run.gap_counts, stop_requested, run.outcomes, share,  peers};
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

std::vector<std::int64_t> found_per_slice(const std::vector<worker_outcome>& outcomes)
{
    std::vector<std::int64_t> found;
    for (const worker_outcome& outcome : outcomes) found.push_back(outcome.found);
    return found;
}

// One run per folder: a second run started here stops before it touches
// anything, and a run with the folder to itself removes what killed runs left.
std::optional<run_failure> take_the_folder()
{
    if (auto failure = lock_current_folder()) return failure;
    return remove_stale_run_files();
}

std::optional<run_failure> check_result_names()
{
    if (auto failure = check_result_name_free(MERGED_FILE_NAME)) return failure;
    return check_result_name_free(STATISTICS_FILE_NAME);
}

result_file staged_result(const run_files& files, const run_options& options)
{
    return {files.merged_staging_fd(), files.merged_staging_path(), nullptr, nullptr,
            options.durable ? WRITE_BEHIND_BYTES : 0, files.merged_direct_fd()};
}

std::optional<run_failure> close_staged_result(run_files& files, const run_options& options)
{
    if (options.durable && files.merged_staging_fd() >= 0) {
        if (auto failure = sync_data(files.merged_staging_fd(), files.merged_staging_path())) return failure;
    }
    return files.close_merged_staging();
}

void arm_run_cleanup(run_files& files)
{
    arm_interrupt_cleanup(files);
    arm_runtime_exit_cleanup("Chyba: OpenMP ukoncilo vypocet (napriklad sa nepodarilo spustit vlakno).", EXIT_RUN_FAILED);
}

int finish_run(const gap_histogram& gap_counts, const result_summary& summary, int started_workers,
               int requested_workers, double start_time, run_files& files, const run_options& options)
{
    say_fewer_workers(started_workers, requested_workers);
    std::printf("Vypocty ukoncene. Spajam a orezavam docasne subory na presny pocet...\n");
    std::fflush(stdout);  // say so at once, even through a pipe
    if (auto failure = write_results(gap_counts, files, options.durable)) return fail_run(*failure, files);
    // At once, so that the earlier tmp.bin's blocks are freed while the
    // report is read, by a process of its own: the exit need not wait.
    const std::optional<std::string> left = files.remove_earlier_result();
    disarm_interrupt_cleanup();
    print_report(omp_get_wtime() - start_time, summary);
    unlock_current_folder();  // both results are in place: the next run need not wait for the exit pause
    if (left) say_failure(run_failure{*left});  // a warning only: the run has succeeded
    return exit_after_pause();
}

int fail_run(const run_failure& failure, run_files& files)
{
    const std::optional<run_failure> removal = files.remove_all();
    disarm_interrupt_cleanup();
    say_failure(with_removal_failure(failure, removal));
    return EXIT_RUN_FAILED;
}

std::optional<int> answer_arguments(int argc, char** argv, run_options& options, bool print)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const std::variant<run_options, option_answer> parsed = parse_prvosito_arguments(args);
    if (const auto* asked = std::get_if<run_options>(&parsed)) {
        options = *asked;
        return std::nullopt;
    }
    const option_answer& answer = std::get<option_answer>(parsed);
    if (print) std::fputs(answer.text.c_str(), answer.to_stderr ? stderr : stdout);
    return answer.exit_status;
}

}  // namespace prvosito
