// The tables that gap research publishes, read from a prime file: the first
// occurrence of every gap size (--prve-vyskyty) and the maximal gaps, each
// larger than every gap before it (--rekordy), with their merit g / ln p and
// their Cramer-Shanks-Granville ratio g / ln^2 p.
//
// Both come from one parallel pass (gap_runs.hpp) that keeps, per run, the
// first place of each gap size in that run's part; the runs are combined in
// file order, so the earliest part wins, and a gap across a border counts
// like any other. The maximal gaps need nothing more: a gap is maximal
// exactly when its first occurrence comes before that of every larger gap
// (no gap as large came before it), so they are read off the first
// occurrences from the largest gap down. The tables are therefore exact and
// the same bytes for any number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "gap_runs.hpp"
#include "prime_file.hpp"

namespace prvosito {

// Where a gap occurs: it starts at `prime`, the value with 1-based `index`.
struct gap_place {
    std::uint64_t gap;
    std::int64_t prime;
    std::int64_t index;

    friend bool operator==(const gap_place&, const gap_place&) = default;
};

// Places ordered by gap, ascending.
using gap_places = std::vector<gap_place>;

// The first occurrence of every gap of `file`, found by `runs` parallel
// runs; `job` names the job in a refusal for lack of memory.
std::variant<gap_places, not_ascending, run_failure> find_first_gaps(const prime_file& file, int runs, const char* job);

// The maximal gaps among `first_gaps` (ascending by gap, each gap once).
gap_places maximal_gaps(const gap_places& first_gaps);

// The tables as --rekordy and --prve-vyskyty print them: a header line,
// then one ';'-separated line per place. The merit and the ratio have 6
// decimals (fixed point, computed in long double): at least 6 significant
// digits for every known maximal gap between primes, whose merit is above 1
// and whose ratio is above 0.1 (gap 8 at 89 has the lowest, 0.397).
std::string maximal_gaps_text(const gap_places& records);
std::string first_gaps_text(const gap_places& first_gaps);

}  // namespace prvosito
