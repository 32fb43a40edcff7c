// The pieces are placed with the rounds the plan chose, so the places of
// the pieces are counted before the staging file exists; a continued
// run's pieces are those of the stopped run, whatever its workers now. The
// journal is saved once the staging file is there, and once more when the
// workers are done, before the staging file is closed.
#include "solo_team.hpp"

#include "parallel_sieve.hpp"
#include "progress_line.hpp"
#include "report.hpp"
#include "result_format.hpp"

namespace prvosito {

bool solo_team::draws_progress_line(bool asked) const
{
    return progress_line_shown(asked);
}

std::optional<run_failure> solo_team::plan_result(const run_job& job, std::int64_t search_bound,
                                                  const team_workers& workers, const stopped_run* continued,
                                                  std::optional<write_way> forced)
{
    const std::int64_t target_count = job.target_count;
    target_count_ = target_count;
    plan_ = plan_writes(workers.own, forced);
    slicing_ = continued != nullptr ? continued->slicing : run_slicing{search_bound, workers.own, plan_.rounds};
    placement_outcome placed = place_pieces(target_count, slicing_, workers.own);
    placement_ = std::move(placed.placement);
    if (placed.failure) return placed.failure;
    journalled_run journalled = run_for_journal(job, slicing_, placement_, continued);
    run_ = std::move(journalled.run);
    return journalled.failure;
}

std::optional<run_failure> solo_team::open_staging(run_files* files, const run_options& options)
{
    const bool continued = !run_->tag.empty();
    staging_sink staging = open_staging_file(*files, prime_file_bytes(target_count_), options, plan_, continued);
    sink_ = std::move(staging.sink);
    if (staging.failure) return staging.failure;
    journal_ = std::make_unique<journal_keeper>(*files, *run_, options.durable);
    return journal_->save();
}

team_outcome solo_team::sieve(const base_prime_table& base, run_files* files, const run_options& options,
                              const region_setup& region)
{
    region_setup journalled = region;
    journalled.journal = journal_.get();
    journalled.resume = &run_->resume;
    sieve_run sieve = run_parallel_sieve(slicing_, base.base_primes, placement_, *sink_, journalled);
    if (!sieve.failure) sieve.failure = journal_->save();
    if (!sieve.failure) sieve.failure = close_staged_result(*files, options);
    if (!sieve.failure) sieve.failure = check_placement(placement_, found_per_piece(sieve.outcomes));
    if (region.progress_line) end_progress_line();
    team_outcome outcome{sieve.gap_counts, sieve.started_workers, 0, std::move(sieve.failure)};
    if (!outcome.failure) outcome.last_value = sieve.outcomes[placement_.piece_of_last_value()].last_value;
    return outcome;
}

}  // namespace prvosito
