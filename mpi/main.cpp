// prvosito-mpi: the same run as prvosito's, shared by the processes of an
// MPI job (mpirun -np R prvosito-mpi), on one machine or many that see
// the working folder as one shared folder.
//
// The first process (rank 0) holds the dialogue, the folder lock and the
// run's files exactly as prvosito does, and publishes; the others only
// sieve their slices and write them into the shared staging file. Each
// process applies the CPU share to its own machine, and the workers of all
// processes together take the slices of one run with their total count, so
// the results are byte for byte those of prvosito with that many workers.
// Every stage that can fail on any process ends in one agreement, so that
// all processes fail together with the first failure's line and status 2
// (a failure while sieving stops the others' workers at once, by a notice);
// an interrupt ends rank 0 (mpirun's SIGTERM), whose handler removes the
// staging file.
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <omp.h>

#include "bound.hpp"
#include "command_line.hpp"
#include "dialogue.hpp"
#include "exit_status.hpp"
#include "failure_notices.hpp"
#include "file_io.hpp"
#include "job_exchanges.hpp"
#include "mpi_sink.hpp"
#include "mpi_world.hpp"
#include "parallel_sieve.hpp"
#include "placement.hpp"
#include "progress_line.hpp"
#include "report.hpp"
#include "result_format.hpp"
#include "run_files.hpp"
#include "slicing.hpp"
#include "stages.hpp"
#include "tunables.hpp"
#include "worker_budget.hpp"

using namespace prvosito;

namespace {

// The dialogue, on rank 0 only, unless the command line gave the job;
// every process gets its outcome.
run_answers hold_dialogue(const mpi_world& world, const run_options& options)
{
    run_answers answers;
    if (world.is_lead()) {
        const std::optional<run_job> job = options.job ? options.job : ask_for_the_job();
        std::fflush(stdout);
        if (job) answers = {true, job->target_count, job->cpu_percent};
    }
    share_answers(answers);
    return answers;
}

// Rank 0 says the failure the processes agreed on; every process ends with it.
int end_with(const mpi_world& world, const run_failure& failure)
{
    if (world.is_lead()) say_failure(failure);
    return EXIT_RUN_FAILED;
}

// This process's workers: the CPU share of its own machine's maximum.
struct process_workers {
    int requested = 0;
    int max_threads = 0;
    std::optional<run_failure> failure;
};

process_workers budget_workers(int cpu_percent)
{
    process_workers workers;
    workers.max_threads = omp_get_max_threads();
    const std::int64_t budget = workers_to_start(cpu_percent, workers.max_threads, omp_get_thread_limit());
    workers.failure = check_worker_budget(budget, workers.max_threads);
    if (!workers.failure) workers.requested = static_cast<int>(budget);
    return workers;
}

// The checks of the shared folder before any file is written: rank 0's.
std::optional<run_failure> check_folder_for(const mpi_world& world, std::int64_t target_count)
{
    if (!world.is_lead()) return std::nullopt;
    if (auto failure = check_disk_space_for(target_count)) return failure;
    return check_result_names();
}

// The cluster's setting of how many writes may run at once across all the
// processes of a job, for a shared file system that wants another figure
// than the default (a parallel one with many servers, say): a positive
// whole number, or empty when it is not set.
constexpr const char* WRITES_AT_ONCE_SETTING = "PRVOSITO_MPI_WRITES_AT_ONCE";

struct writes_at_once {
    std::optional<int> job_total;
    std::optional<run_failure> failure;
};

writes_at_once read_writes_at_once()
{
    const char* text = std::getenv(WRITES_AT_ONCE_SETTING);
    if (text == nullptr) return {};
    const whole_number total = read_whole_number(text);
    if (total.status != whole_number::kind::value || total.value < 1 || total.value > MAX_WORKERS * 1000) {
        return {std::nullopt, run_failure{std::string(WRITES_AT_ONCE_SETTING) +
                                          " musi byt kladne cele cislo, nie '" + text + "'."}};
    }
    return {static_cast<int>(total.value), std::nullopt};
}

// How many of this process's `workers` may write at once. By default as
// many as in prvosito on each machine, shared by the processes that run
// there, since the writes of all of them meet in the same kernel and the
// same disk; with the cluster's setting, its share of the job's total by
// its part of the job's workers, at least one.
// Collective: every process asks how many share its machine, whether or
// not its own setting needs it, so that no process waits for another.
int concurrent_writers(int workers, int total_workers, std::optional<int> job_total)
{
    const int on_this_machine = processes_on_this_machine();
    const int share = job_total ? static_cast<int>(std::int64_t{*job_total} * workers / std::max(total_workers, 1))
                                : MAX_CONCURRENT_WRITES / on_this_machine;
    return std::clamp(share, 1, std::max(workers, 1));
}

// The staging prime file, created and sized by rank 0 and opened by all.
std::optional<run_failure> open_shared_staging(const mpi_world& world, run_files* files, std::int64_t target_count,
                                               int writers, shared_result& result)
{
    std::optional<run_failure> created;
    std::string path;
    if (world.is_lead()) {
        created = files->create_prime_staging(prime_file_bytes(target_count));
        path = files->prime_staging_path();
    }
    if (auto failure = agree_on_failure(world, created)) return failure;
    share_text(path);
    return agree_on_failure(world, result.open(path, writers));
}

// The sieve of this process's slices, then the shared file closed and the
// counts and gaps gathered on rank 0, which checks that every slice's
// primes filled exactly its place. Every process learns the outcome before
// rank 0 publishes anything.
struct job_outcome {
    job_totals totals;
    std::optional<run_failure> failure;
};

job_outcome sieve_shared_run(const mpi_world& world, run_files* files, std::int64_t search_bound,
                             const base_prime_table& base, const result_placement& placement,
                             const worker_shares& shares, shared_result& result,
                             const run_options& options)
{
    failure_notices notices(world);
    // The processes sieve their slices whole, one piece each.
    const run_slicing slicing{search_bound, static_cast<int>(placement.pieces.size())};
    // Open MPI gives its processes a terminal of their own whatever mpirun
    // writes to, so rank 0 cannot tell a terminal from a pipe: a job from
    // the command line, which scripts run, draws no progress line.
    const bool progress_line = world.is_lead() && !options.job;
    sieve_run sieve =
        run_parallel_sieve(slicing, base.base_primes, placement, result, {shares.own, &notices, progress_line});
    notices.settle();
    if (progress_line) end_progress_line();
    std::optional<run_failure> failure = std::move(sieve.failure);
    // A durable run's writes are on the disk before the processes agree.
    if (options.durable) {
        if (auto synced = result.sync(); synced && !failure) failure = synced;
    }
    if (auto closed = result.close(); closed && !failure) failure = closed;
    job_outcome outcome{gather_totals(sieve.gap_counts, sieve.outcomes, sieve.started_workers), std::nullopt};
    if (world.is_lead() && !failure) failure = close_staged_result(*files, options);
    // A process whose writes failed stopped its workers early, and told
    // the others to stop theirs, which the counts would show too: the
    // failing process's own failure says why, so it comes first (those
    // only stopped have none).
    outcome.failure = agree_on_failure(world, failure);
    if (outcome.failure) return outcome;
    if (world.is_lead()) failure = check_placement(placement, outcome.totals.found);
    outcome.failure = agree_on_failure(world, failure);
    return outcome;
}

int share_the_run(const mpi_world& world, int argc, char** argv)
{
    run_options options;
    if (const std::optional<int> status = answer_arguments(argc, argv, options, "prvosito-mpi", world.is_lead())) {
        return *status;
    }
    const bool asked = !options.job;
    if (auto failure = agree_on_failure(world, world.is_lead() && asked ? open_the_dialogue() : std::nullopt)) {
        return end_with(world, *failure);
    }
    const run_answers answers = hold_dialogue(world, options);
    if (!answers.accepted) return EXIT_REJECTED;
    const std::int64_t target_count = answers.target_count;
    if (auto failure = agree_on_failure(world, world.is_lead() ? take_the_folder(options.durable) : std::nullopt)) {
        return end_with(world, *failure);
    }

    const double start_time = omp_get_wtime();
    const process_workers workers = budget_workers(answers.cpu_percent);
    if (auto failure = agree_on_failure(world, workers.failure)) return end_with(world, *failure);
    omp_set_num_threads(workers.requested);
    const worker_shares shares = share_workers(world, workers.requested, workers.max_threads);
    if (world.is_lead()) {
        print_allocation_line(shares.total_workers, shares.total_max_threads, answers.cpu_percent, asked);
    }

    const std::int64_t search_bound = estimate_search_bound(target_count);
    if (auto failure = agree_on_failure(world, check_folder_for(world, target_count))) return end_with(world, *failure);
    const base_prime_table base = collect_base_primes(search_bound);

    // Only rank 0 has files of its own; the others write into its staging file.
    std::optional<run_files> lead_files;
    if (world.is_lead()) {
        lead_files.emplace();
        arm_run_cleanup(*lead_files);
    }
    run_files* const files = lead_files ? &*lead_files : nullptr;
    const auto fail = [&](const run_failure& failure) {
        return files != nullptr ? fail_run(failure, *files) : EXIT_RUN_FAILED;
    };
    const placement_outcome placed =
        place_pieces_together(world, target_count, search_bound, shares.total_workers, workers.requested);
    if (auto failure = agree_on_failure(world, placed.failure)) return fail(*failure);
    shared_result result(world);
    const writes_at_once setting = read_writes_at_once();
    if (auto failure = agree_on_failure(world, setting.failure)) return fail(*failure);
    const int writers = concurrent_writers(workers.requested, shares.total_workers, setting.job_total);
    if (auto failure = open_shared_staging(world, files, target_count, writers, result)) return fail(*failure);
    const job_outcome job =
        sieve_shared_run(world, files, search_bound, base, placed.placement, shares, result, options);
    if (job.failure) return fail(*job.failure);
    if (!world.is_lead()) return 0;
    // Rank 0, once every process has done its part.
    const result_summary summary{target_count, job.totals.last_values[placed.placement.piece_of_last_value()]};
    return finish_run(job.totals.gap_counts, summary, job.totals.started_workers, shares.total_workers, start_time,
                      *files, options);
}

}  // namespace

int main(int argc, char** argv)
{
    // First of all, as in prvosito: no file of the run may take a closed
    // standard descriptor's number.
    const std::optional<run_failure> streams = secure_standard_streams();
    const mpi_world world(argc, argv);
    if (auto failure = agree_on_failure(world, streams ? streams : world.start_failure())) {
        return end_with(world, *failure);
    }
    return share_the_run(world, argc, argv);
}
