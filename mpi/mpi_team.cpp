// A fresh job's processes sieve their slices whole, one piece each: the
// places of the pieces are counted by all processes together, border by
// border, and a slice's rounds would multiply those borders; a continued
// one keeps the stopped run's pieces, those of prvosito's rounds too. How many of a
// process's workers write at once is shared out across the job
// (PRVOSITO_MPI_WRITES_AT_ONCE) or by the machine's processes.
#include "mpi_team.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "command_line.hpp"
#include "failure_notices.hpp"
#include "hinted_creation.hpp"
#include "parallel_sieve.hpp"
#include "piece_records.hpp"
#include "progress_line.hpp"
#include "result_format.hpp"
#include "run_names.hpp"
#include "slicing.hpp"
#include "staging_file.hpp"
#include "tunables.hpp"
#include "worker_budget.hpp"

namespace prvosito {

namespace {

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
// many as the plan lets write in prvosito on each machine: every worker
// where it lets every worker write, else its number shared by the
// processes that run there, since the writes of all of them meet in the
// same kernel and the same disk; with the cluster's setting, its share of
// the job's total by its part of the job's workers, at least one.
// Collective: every process asks how many share its machine, whether or
// not its own setting needs it, so that no process waits for another.
int concurrent_writers(int workers, int total_workers, std::optional<int> job_total, const write_plan& plan)
{
    const int on_this_machine = processes_on_this_machine();
    const int by_machine = plan.writers_at_once >= workers ? workers : plan.writers_at_once / on_this_machine;
    const int share = job_total ? static_cast<int>(std::int64_t{*job_total} * workers / std::max(total_workers, 1))
                                : by_machine;
    return std::clamp(share, 1, std::max(workers, 1));
}

// The pieces of the workers [first, end) of `total`: whole slices, those
// that share the slices' count as the workers share `total`, so that a run
// with a slice per worker gives each worker its own, and a continued run
// with another count shares the stopped run's slices as evenly as they
// allow. A slice stays with one process, since the gaps across the
// borders of its pieces are counted where all of them are.
piece_share pieces_of_workers(const run_slicing& slicing, int first, int end, int total)
{
    const auto slice_at = [&](int worker) {
        return static_cast<int>(std::int64_t{slicing.slice_count} * worker / std::max(total, 1));
    };
    return {slice_at(first) * slicing.pieces_per_slice, slice_at(end) * slicing.pieces_per_slice};
}

}  // namespace

std::optional<run_failure> mpi_team::agree(const std::optional<run_failure>& local)
{
    return agree_on_failure(world_, local);
}

std::optional<run_failure> mpi_team::read_settings()
{
    file_hints_setting setting = read_file_hints_settings(mpi_info_limits());
    hints_ = std::move(setting.asked);
    return setting.failure;
}

std::optional<run_job> mpi_team::share_job(const std::optional<run_job>& lead_job)
{
    run_answers answers;
    if (lead_job) answers = {true, lead_job->target_count, lead_job->cpu_percent};
    share_answers(answers);
    if (!answers.accepted) return std::nullopt;
    return run_job{answers.target_count, answers.cpu_percent};
}

team_workers mpi_team::share_workers(int workers, int max_threads)
{
    const worker_shares shares = prvosito::share_workers(world_, workers, max_threads);
    first_worker_ = shares.own.first;
    end_worker_ = shares.own.end;
    total_workers_ = shares.total_workers;
    return {workers, shares.total_workers, shares.total_max_threads};
}

std::optional<stopped_run> mpi_team::share_stopped_run(std::optional<stopped_run> lead_run)
{
    std::vector<std::int64_t> words;
    std::string tag;
    if (lead_run) {
        words = journal_words(*lead_run);
        tag = lead_run->tag;
    }
    share_words(words);
    if (words.empty()) return std::nullopt;
    share_text(tag);
    if (world_.is_lead()) return lead_run;
    // The lead has read these words already: they make a run here too.
    stopped_run_reading reading = stopped_run_from_words(words, resume_names_for_tag(tag).journal);
    reading.run->tag = tag;
    return std::move(reading.run);
}

std::optional<run_failure> mpi_team::plan_result(const run_job& job, std::int64_t search_bound,
                                                 const team_workers& workers, const stopped_run* continued,
                                                 std::optional<write_way> forced)
{
    const std::int64_t target_count = job.target_count;
    target_count_ = target_count;
    slicing_ = continued != nullptr ? continued->slicing : run_slicing{search_bound, workers.total};
    own_ = pieces_of_workers(slicing_, first_worker_, end_worker_, total_workers_);
    placement_outcome placed = place_pieces_together(world_, target_count, slicing_, workers.own);
    if (auto failure = agree_on_failure(world_, placed.failure)) return failure;
    placement_ = std::move(placed.placement);
    const writes_at_once setting = read_writes_at_once();
    if (auto failure = agree_on_failure(world_, setting.failure)) return failure;
    plan_ = plan_writes(workers.own, forced);
    plan_.rounds = 1;
    plan_.writers_at_once = concurrent_writers(workers.own, workers.total, setting.job_total, plan_);
    journalled_run journalled = run_for_journal(job, slicing_, placement_, continued);
    run_ = std::move(journalled.run);
    return journalled.failure;
}

// The staging prime file, created and sized by rank 0 and opened by all.
std::optional<run_failure> mpi_team::open_staging(run_files* files, const run_options& options)
{
    const bool direct = plan_.way == write_way::direct;
    std::optional<run_failure> opened;
    std::string path;
    const bool continued = !run_->tag.empty();
    if (world_.is_lead()) {
        const std::int64_t bytes = prime_file_bytes(target_count_);
        if (continued) {
            opened = files->open_prime_staging(bytes);
        } else {
            opened = hints_.wanted() ? create_staging_with_hints(*files, hints_, bytes) : files->create_prime_staging(bytes);
        }
        if (!opened && direct) opened = files->open_prime_direct();
        path = files->prime_staging_path();
    }
    if (auto failure = agree_on_failure(world_, opened)) return failure;
    share_text(path);
    if (!world_.is_lead()) opened = staging_.open(path, direct);
    if (auto failure = agree_on_failure(world_, opened)) return failure;
    const staging_descriptors descriptors =
        world_.is_lead() ? staging_descriptors{files->prime_staging_fd(), files->prime_direct_fd(), path}
                         : staging_descriptors{staging_.fd(), staging_.direct_fd(), path};
    sink_ = sink_for_plan(plan_, descriptors, options.durable);
    // From the journal's first save on, an interrupt of rank 0 keeps the
    // pair for --pokracuj.
    std::optional<run_failure> saved;
    if (world_.is_lead()) {
        journal_ = std::make_unique<journal_keeper>(*files, *run_, options.durable, MPI_RESUME_HINT);
        saved = journal_->save();
    }
    return agree_on_failure(world_, saved);
}

std::optional<run_failure> mpi_team::close_own_staging(run_files* files, const run_options& options)
{
    if (world_.is_lead()) return close_staged_result(*files, options);
    if (options.durable) {
        if (auto failure = staging_.sync()) return failure;
    }
    return staging_.close();
}

// Every process learns the outcome before rank 0 publishes anything.
team_outcome mpi_team::sieve(const base_prime_table& base, run_files* files, const run_options& options,
                             const region_setup& region)
{
    failure_notices notices(world_);
    piece_records records(world_, journal_.get(), options.durable && !world_.is_lead() ? &staging_ : nullptr);
    region_setup setup = region;
    setup.share = own_;
    setup.peers = &notices;
    setup.journal = &records;
    setup.resume = &run_->resume;
    sieve_run sieve = run_parallel_sieve(slicing_, base.base_primes, placement_, *sink_, setup);
    std::optional<run_failure> failure = std::move(sieve.failure);
    // Every process's last records are in rank 0's journal before it is
    // saved once more, and before any process closes its staging file.
    if (auto recorded = records.settle(); recorded && !failure) failure = recorded;
    notices.settle();
    if (region.progress_line) end_progress_line();
    if (world_.is_lead() && !failure) failure = journal_->save();
    // A durable run's writes are on the disk before the processes agree.
    if (auto closed = close_own_staging(files, options); closed && !failure) failure = closed;
    const job_totals totals = gather_totals(sieve.gap_counts, sieve.outcomes, sieve.started_workers);
    // A process whose writes failed stopped its workers early, and told
    // the others to stop theirs, which the counts would show too: the
    // failing process's own failure says why, so it comes first (those
    // only stopped have none).
    team_outcome outcome{totals.gap_counts, totals.started_workers, 0, agree_on_failure(world_, failure)};
    if (outcome.failure) return outcome;
    if (world_.is_lead()) failure = check_placement(placement_, totals.found);
    outcome.failure = agree_on_failure(world_, failure);
    if (!outcome.failure && world_.is_lead()) outcome.last_value = totals.last_values[placement_.piece_of_last_value()];
    return outcome;
}

}  // namespace prvosito
