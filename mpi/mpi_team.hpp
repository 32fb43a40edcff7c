// prvosito-mpi's team: the processes of its MPI job, rank 0 the lead. The
// answers go from rank 0 to all, the workers of all processes take the
// slices in rank order, the placement is counted by all together, every
// process writes its slices into the one staging file as prvosito writes
// on its machine (the same write plan, with POSIX calls on the folder they
// all see), and the counts and gaps come back to rank 0, which publishes. Every stage
// that can fail ends in one agreement, so all processes fail together
// with the first failure's line (a failure while sieving stops the
// others' workers at once, by a notice). Rank 0 keeps the run's journal;
// a continued run keeps the stopped run's slicing, whatever its processes
// and workers now, and shares its slices among the processes by their
// workers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "file_hints.hpp"
#include "job_exchanges.hpp"
#include "journal_keeper.hpp"
#include "mpi_world.hpp"
#include "placement.hpp"
#include "result_sink.hpp"
#include "run_team.hpp"
#include "shared_staging.hpp"
#include "slicing.hpp"
#include "stopped_run.hpp"
#include "write_plan.hpp"

namespace prvosito {

class mpi_team final : public run_team {
public:
    explicit mpi_team(const mpi_world& world) : world_(world) {}

    bool is_lead() const override { return world_.is_lead(); }
    std::optional<run_failure> agree(const std::optional<run_failure>& local) override;
    std::optional<run_job> share_job(const std::optional<run_job>& lead_job) override;
    team_workers share_workers(int workers, int max_threads) override;
    // Open MPI gives its processes a terminal of their own whatever mpirun
    // writes to, so rank 0 cannot tell a terminal from a pipe: a job from
    // the command line, which scripts run, draws no progress line.
    bool draws_progress_line(bool asked) const override { return world_.is_lead() && asked; }
    // PRVOSITO_MPI_HINTS and PRVOSITO_MPI_HINTS_REPORT (file_hints.hpp).
    std::optional<run_failure> read_settings() override;

    // Rank 0 keeps the journal, in prvosito's format, and the others send
    // it their pieces' records (piece_records.hpp).
    bool keeps_a_journal() const override { return true; }
    const char* resume_hint() const override { return MPI_RESUME_HINT; }
    int share_status(int lead_status) override { return prvosito::share_status(lead_status); }
    std::optional<stopped_run> share_stopped_run(std::optional<stopped_run> lead_run) override;

    std::optional<run_failure> plan_result(const run_job& job, std::int64_t search_bound,
                                           const team_workers& workers, const stopped_run* continued,
                                           std::optional<write_way> forced) override;
    std::optional<run_failure> open_staging(run_files* files, const run_options& options) override;
    team_outcome sieve(const base_prime_table& base, run_files* files, const run_options& options,
                       const region_setup& region) override;

private:
    // Closes this process's descriptors of the staging file (the lead's
    // are its run files'), a durable run's data on the disk first.
    std::optional<run_failure> close_own_staging(run_files* files, const run_options& options);

    const mpi_world& world_;
    std::int64_t target_count_ = 0;
    file_hints hints_;  // rank 0's: MPI-IO creates the staging file with them
    int first_worker_ = 0;  // this process's workers among the job's: [first, end) of total
    int end_worker_ = 0;
    int total_workers_ = 0;
    piece_share own_{};  // this process's pieces
    write_plan plan_;
    run_slicing slicing_;
    result_placement placement_;
    shared_staging_file staging_;  // the processes but the lead
    std::unique_ptr<result_sink> sink_;
    std::optional<stopped_run> run_;           // this run as a later one would continue it, on every process
    std::unique_ptr<journal_keeper> journal_;  // the lead's
};

}  // namespace prvosito
