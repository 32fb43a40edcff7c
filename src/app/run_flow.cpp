// The stages run on each process's main thread, which also takes part in
// the region as worker 0. The folder is the lead's from the dialogue's
// first question on, so that rejected input creates nothing and a job
// started meanwhile in the folder is refused; the clock starts once the
// folder is taken. A stopped run's work in the folder is decided on
// before anything else of the run (resumable_work.hpp): a continued run
// takes its job from the journal, and its files keep the journal's tag.
#include "run_flow.hpp"

#include <cstdio>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <omp.h>

#include "bound.hpp"
#include "cleanup.hpp"
#include "dialogue.hpp"
#include "exit_status.hpp"
#include "machine_caches.hpp"
#include "report.hpp"
#include "resumable_work.hpp"
#include "run_ending.hpp"
#include "run_folder.hpp"
#include "worker_budget.hpp"

namespace prvosito {

namespace {

// The lead says the failure the team agreed on; every process ends with it.
int end_with(const run_team& team, const run_failure& failure, int status = EXIT_RUN_FAILED)
{
    if (team.is_lead()) say_failure(failure);
    return status;
}

// The stopped run in the folder, for --pokracuj or for a fresh `job`.
work_decision decide_work(const run_team& team, const run_options& options, const std::optional<run_job>& job)
{
    if (!team.is_lead()) return {};
    if (options.resume) return work_to_continue();
    return work_for_job(*job, team.keeps_a_journal());
}

// The lead's job: the command line's, or the dialogue's answers.
std::optional<run_job> lead_job(const run_options& options)
{
    if (options.job) return options.job;
    return ask_for_the_job();
}

// This process's workers, the CPU share of its own machine's maximum
// (within what Slurm gave its task, when it runs in a Slurm job), told to
// the team; the lead says how many the team starts.
struct budget_outcome {
    team_workers workers;
    std::optional<run_failure> failure;
};

budget_outcome budget_workers(run_team& team, const run_context& run)
{
    const int max_threads = max_threads_in_allotment();
    const std::int64_t budget = workers_to_start(run.job.cpu_percent, max_threads, omp_get_thread_limit());
    if (auto failure = team.agree(check_worker_budget(budget, max_threads))) return {{}, failure};
    omp_set_num_threads(static_cast<int>(budget));
    const team_workers workers = team.share_workers(static_cast<int>(budget), max_threads);
    if (team.is_lead()) print_allocation_line(workers.total, workers.total_max_threads, run.job.cpu_percent, run.asked);
    return {workers, std::nullopt};
}

// From the first file of the run on: the plan, the staging file, the
// sieve and the end. Only the lead has files; a failure removes them.
// A continued run's files are those of the stopped run, which an interrupt
// keeps from the start; its plan failing means that the journal does not
// fit the run, and nothing is removed.
int sieve_and_finish(run_team& team, run_context& run, const team_workers& workers, std::int64_t search_bound,
                     const base_prime_table& base, const stopped_run* continued)
{
    std::optional<run_files> lead_files;
    if (team.is_lead()) {
        if (continued != nullptr) {
            lead_files.emplace(continued->tag);
            lead_files->set_resumable(true, team.resume_hint());
        } else {
            lead_files.emplace();
        }
        arm_run_cleanup(*lead_files);
    }
    run_files* const files = lead_files ? &*lead_files : nullptr;
    const auto fail = [&](const run_failure& failure) {
        return files != nullptr ? fail_run(failure, *files) : EXIT_RUN_FAILED;
    };
    if (auto failure = team.agree(team.plan_result(run.job, search_bound, workers, continued, run.forced_way))) {
        if (continued == nullptr) return fail(*failure);
        // The refused pair stays as it was, also at the exit.
        if (files != nullptr) disarm_interrupt_cleanup();
        return end_with(team, *failure, EXIT_NOT_RESUMABLE);
    }
    if (auto failure = team.open_staging(files, run.options)) return fail(*failure);
    const region_setup region{.kernel = machine_kernel_setup(), .progress_line = team.draws_progress_line(run.asked)};
    const team_outcome sieved = team.sieve(base, files, run.options, region);
    if (sieved.failure) return fail(*sieved.failure);
    if (files == nullptr) return 0;
    return finish_run(run, sieved, *files);
}

}  // namespace

int run_the_job(run_team& team, const run_options& options)
{
    const bool asked = !options.job && !options.resume;
    // The user's settings are refused before anything is said or touched.
    const write_way_setting writes = read_write_way_setting();
    if (auto failure = team.agree(writes.failure ? writes.failure : team.read_settings())) {
        return end_with(team, *failure, EXIT_REJECTED);
    }
    if (auto failure = team.agree(team.is_lead() && asked ? open_the_dialogue() : std::nullopt)) {
        return end_with(team, *failure);
    }
    std::optional<run_job> job;
    if (!options.resume) {
        job = team.share_job(team.is_lead() ? lead_job(options) : std::nullopt);
        if (!job) return EXIT_REJECTED;
    }
    if (auto failure = team.agree(team.is_lead() ? take_the_folder(options.durable) : std::nullopt)) {
        return end_with(team, *failure);
    }
    work_decision work = decide_work(team, options, job);
    if (auto failure = team.agree(work.failure)) return end_with(team, *failure, team.share_status(work.status));
    const std::optional<stopped_run> continued = team.share_stopped_run(std::move(work.run));
    if (continued) job = continued->job;

    run_context run{options, *job, asked, omp_get_wtime(), 0, writes.way};
    const budget_outcome budget = budget_workers(team, run);
    if (budget.failure) return end_with(team, *budget.failure);
    run.requested_workers = budget.workers.total;

    const std::int64_t search_bound = estimate_search_bound(job->target_count);
    if (auto failure = team.agree(team.is_lead() ? check_folder_for(job->target_count, continued.has_value()) : std::nullopt)) {
        return end_with(team, *failure);
    }
    const base_prime_table base = collect_base_primes(search_bound);
    return sieve_and_finish(team, run, budget.workers, search_bound, base, continued ? &*continued : nullptr);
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
