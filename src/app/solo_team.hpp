// prvosito's team: its one process, which is the lead. Nothing is shared,
// so every agreement is the process's own outcome; the process sieves in
// the rounds its write plan asks for and writes through the staging
// file's own sink, keeping a journal beside the staging file so that a
// stopped run can be continued.
#pragma once

#include <memory>
#include <optional>

#include "journal_keeper.hpp"
#include "placement.hpp"
#include "run_team.hpp"
#include "slicing.hpp"
#include "staging_file.hpp"

namespace prvosito {

class solo_team final : public run_team {
public:
    bool is_lead() const override { return true; }
    std::optional<run_failure> agree(const std::optional<run_failure>& local) override { return local; }
    std::optional<run_job> share_job(const std::optional<run_job>& lead_job) override { return lead_job; }
    team_workers share_workers(int workers, int max_threads) override { return {workers, workers, max_threads}; }
    bool draws_progress_line(bool asked) const override;

    bool keeps_a_journal() const override { return true; }

    std::optional<run_failure> plan_result(const run_job& job, std::int64_t search_bound,
                                           const team_workers& workers, const stopped_run* continued,
                                           std::optional<write_way> forced) override;
    std::optional<run_failure> open_staging(run_files* files, const run_options& options) override;
    team_outcome sieve(const base_prime_table& base, run_files* files, const run_options& options,
                       const region_setup& region) override;

private:
    std::int64_t target_count_ = 0;
    write_plan plan_;
    run_slicing slicing_;
    result_placement placement_;
    std::unique_ptr<result_sink> sink_;
    std::optional<stopped_run> run_;  // the journal's: this run as a later one would continue it
    std::unique_ptr<journal_keeper> journal_;
};

}  // namespace prvosito
