// A run keeps the first place of each gap in its part: small gaps in an
// array indexed by the gap, large ones (no gap between primes below 2^64)
// in a map, so the hot loop is a load and a rarely taken branch.
#include "gap_tables.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <new>

namespace prvosito {

namespace {

// A place's index is 1 or more: 0 marks a gap not seen in the part.
struct run_first_gaps {
    std::vector<gap_place> small = std::vector<gap_place>(ARRAY_GAPS, gap_place{0, 0, 0});
    std::map<std::uint64_t, gap_place> large;

    void note(std::uint64_t gap, std::int64_t index, std::int64_t lower)
    {
        if (gap < ARRAY_GAPS) {
            if (small[gap].index == 0) small[gap] = gap_place{gap, lower, index};
        } else {
            large.try_emplace(gap, gap_place{gap, lower, index});
        }
    }
};

// The runs in file order: the first run that saw a gap holds its first place.
gap_places earliest_places(const std::vector<run_first_gaps>& runs)
{
    std::map<std::uint64_t, gap_place> first;
    for (const run_first_gaps& run : runs) {
        for (const gap_place& place : run.small) {
            if (place.index != 0) first.try_emplace(place.gap, place);
        }
        for (const auto& [gap, place] : run.large) first.try_emplace(gap, place);
    }
    gap_places places;
    places.reserve(first.size());
    for (const auto& entry : first) places.push_back(entry.second);
    return places;
}

// "gap;prime;index" and, with `ratios`, ";merit;csg".
std::string place_line(const gap_place& place, bool ratios)
{
    char line[160];
    int length = std::snprintf(line, sizeof line, "%" PRIu64 ";%" PRId64 ";%" PRId64, place.gap, place.prime, place.index);
    if (ratios) {
        const long double log_prime = std::log(static_cast<long double>(place.prime));
        const long double gap = static_cast<long double>(place.gap);
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), ";%.6Lf;%.6Lf",
                                gap / log_prime, gap / (log_prime * log_prime));
    }
    return std::string(line, static_cast<std::size_t>(length)) + "\n";
}

std::string table_text(const char* header, const gap_places& places, bool ratios)
{
    std::string text(header);
    for (const gap_place& place : places) text += place_line(place, ratios);
    return text;
}

}  // namespace

std::variant<gap_places, not_ascending, run_failure> find_first_gaps(const prime_file& file, int runs, const char* job)
{
    gap_walk<run_first_gaps> walked = walk_gaps<run_first_gaps>(file, runs, job);
    if (const auto* failure = std::get_if<run_failure>(&walked)) return *failure;
    if (const auto* fault = std::get_if<not_ascending>(&walked)) return *fault;
    try {
        return earliest_places(std::get<std::vector<run_first_gaps>>(walked));
    } catch (const std::bad_alloc&) {
        return out_of_memory(job, file.path());
    }
}

gap_places maximal_gaps(const gap_places& first_gaps)
{
    gap_places records;
    std::int64_t before_larger = std::numeric_limits<std::int64_t>::max();
    for (auto place = first_gaps.rbegin(); place != first_gaps.rend(); ++place) {
        if (place->index < before_larger) {
            records.push_back(*place);
            before_larger = place->index;
        }
    }
    return gap_places(records.rbegin(), records.rend());
}

std::string maximal_gaps_text(const gap_places& records)
{
    return table_text("Medzera;Prvocislo;Index;Zasluha;CSG\n", records, true);
}

std::string first_gaps_text(const gap_places& first_gaps)
{
    return table_text("Medzera;Prvocislo;Index\n", first_gaps, false);
}

}  // namespace prvosito
