// The processes that share one run, as the order of the stages sees them
// (run_flow.hpp). prvosito's team is its one process (solo_team.hpp);
// prvosito-mpi's is its MPI job, whose processes go through the same
// stages together. So the two programs cannot drift apart: what differs
// is only how a stage's outcome is shared, never which stages there are
// or in what order they come.
//
// Every call is collective: each process of the team makes it, in the same
// order. The lead holds the dialogue, the folder lock and the run's files,
// and publishes; the others only sieve their pieces into its staging file.
#pragma once

#include <cstdint>
#include <optional>

#include "bound.hpp"
#include "dialogue.hpp"
#include "gap_tally.hpp"
#include "prvosito_arguments.hpp"
#include "run_failure.hpp"
#include "run_files.hpp"
#include "stopped_run.hpp"
#include "worker.hpp"
#include "write_plan.hpp"

namespace prvosito {

// This process's workers and those of the whole team, which together take
// the run's slices as one process with `total` workers would.
struct team_workers {
    int own = 0;
    int total = 0;
    int total_max_threads = 0;  // the sum of every process's OpenMP maximum
};

// What the sieve leaves on the lead: the gaps and how many workers started
// across the team, the result's last value, and the first failure of any
// process (every process learns it).
struct team_outcome {
    gap_histogram gap_counts{};
    int started_workers = 0;
    std::int64_t last_value = 0;
    std::optional<run_failure> failure;
};

class run_team {
public:
    virtual ~run_team() = default;

    // Whether this process is the lead.
    virtual bool is_lead() const = 0;
    // Every process gets the failure of the first process that has one, or
    // nothing when none has: whether the run goes on.
    virtual std::optional<run_failure> agree(const std::optional<run_failure>& local) = 0;
    // The lead's job (the dialogue's answers or the command line's), or
    // nothing when its input was refused, on every process.
    virtual std::optional<run_job> share_job(const std::optional<run_job>& lead_job) = 0;
    // This process's `workers` and `max_threads` told to the team.
    virtual team_workers share_workers(int workers, int max_threads) = 0;
    // Whether the lead's worker 0 draws its progress line, for a run whose
    // job was `asked` for in the dialogue or not.
    virtual bool draws_progress_line(bool asked) const = 0;

    // The team's own settings from the environment (prvosito-mpi's hints
    // for MPI-IO), read and checked before anything is said or touched: a
    // failure worded for the user refuses the run.
    virtual std::optional<run_failure> read_settings() { return std::nullopt; }

    // Whether the team keeps a journal, so that a stopped run can be
    // continued (both programs' teams do, in the same format).
    virtual bool keeps_a_journal() const { return false; }
    // What an interrupted run says once it can be continued (RESUME_HINT).
    virtual const char* resume_hint() const { return RESUME_HINT; }
    // The lead's exit status, on every process.
    virtual int share_status(int lead_status) { return lead_status; }
    // The stopped run the lead goes on with, or nothing, on every process.
    virtual std::optional<stopped_run> share_stopped_run(std::optional<stopped_run> lead_run) { return lead_run; }

    // How the result is written on each process's machine (`forced` by
    // the user's setting, or the plan's own choice) and where every piece
    // of the run goes in it; a failure fails every process. A `continued`
    // run keeps the stopped run's slicing and goes on from its pieces'
    // records (only for a team that keeps a journal).
    virtual std::optional<run_failure> plan_result(const run_job& job, std::int64_t search_bound,
                                                   const team_workers& workers, const stopped_run* continued,
                                                   std::optional<write_way> forced) = 0;
    // The staging prime file, created by the lead among its `files` (null
    // on the others) and opened for this process's workers.
    virtual std::optional<run_failure> open_staging(run_files* files, const run_options& options) = 0;
    // This process's pieces sieved into the staging file with `region`'s
    // kernel and progress line, the file closed (a durable run's data on
    // the disk first), the team's totals gathered on the lead and the
    // places of the pieces checked against the primes they found.
    virtual team_outcome sieve(const base_prime_table& base, run_files* files, const run_options& options,
                               const region_setup& region) = 0;
};

}  // namespace prvosito
