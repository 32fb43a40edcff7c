// The pieces are placed with the rounds the plan chose, so the places of
// the pieces are counted before the staging file exists.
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

std::optional<run_failure> solo_team::plan_result(std::int64_t target_count, std::int64_t search_bound,
                                                  const team_workers& workers, std::optional<write_way> forced)
{
    target_count_ = target_count;
    plan_ = plan_writes(workers.own, forced);
    slicing_ = run_slicing{search_bound, workers.own, plan_.rounds};
    placement_outcome placed = place_pieces(target_count, slicing_, workers.own);
    placement_ = std::move(placed.placement);
    return placed.failure;
}

std::optional<run_failure> solo_team::open_staging(run_files* files, const run_options& options)
{
    staging_sink staging = open_staging_file(*files, prime_file_bytes(target_count_), options, plan_);
    sink_ = std::move(staging.sink);
    return staging.failure;
}

team_outcome solo_team::sieve(const base_prime_table& base, run_files* files, const run_options& options,
                              const region_setup& region)
{
    sieve_run sieve = run_parallel_sieve(slicing_, base.base_primes, placement_, *sink_, region);
    if (!sieve.failure) sieve.failure = close_staged_result(*files, options);
    if (!sieve.failure) sieve.failure = check_placement(placement_, found_per_piece(sieve.outcomes));
    if (region.progress_line) end_progress_line();
    team_outcome outcome{sieve.gap_counts, sieve.started_workers, 0, std::move(sieve.failure)};
    if (!outcome.failure) outcome.last_value = sieve.outcomes[placement_.piece_of_last_value()].last_value;
    return outcome;
}

}  // namespace prvosito
