// The tables of first occurrences and maximal gaps where the end-to-end
// tests cannot easily reach: many splits of one file, so that run borders
// fall inside the gaps that matter; gaps beyond the counting array; maximal
// gaps that a later run sees first in its own part but that are not maximal
// in the file. The expected places are published ones (published_gaps.hpp)
// or written out by hand for small files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "gap_tables.hpp"
#include "known_primes.hpp"
#include "published_gaps.hpp"
#include "working_folder.hpp"

namespace prvosito {

// A place as a failed comparison shows it.
void PrintTo(const gap_place& place, std::ostream* os)
{
    *os << place.gap << " at " << place.prime << " (" << place.index << ")";
}

namespace {

const std::vector<int> splits = {1, 2, 3, 7, 16};

gap_places first_gaps_of(const std::vector<std::int64_t>& values, int runs)
{
    write_values("values.bin", values);
    std::variant<prime_file, run_failure> opened = prime_file::open("values.bin");
    const auto found = find_first_gaps(std::get<prime_file>(opened), runs, "prve vyskyty");
    if (const auto* places = std::get_if<gap_places>(&found)) return *places;
    ADD_FAILURE() << "no first gaps for " << values.size() << " values, " << runs << " runs";
    return {};
}

TEST(FirstGaps, AreThePublishedOnesAmongTheFirst100000PrimesWhateverTheSplit)
{
    const std::vector<std::int64_t> primes = known_primes::first_primes(100'000);
    std::set<std::uint64_t> gaps_there;
    for (std::size_t k = 1; k < primes.size(); ++k) gaps_there.insert(static_cast<std::uint64_t>(primes[k] - primes[k - 1]));
    gap_places published_firsts;
    for (const auto& row : published_gaps::first_gaps_up_to_98) {
        published_firsts.push_back({static_cast<std::uint64_t>(row.gap), row.prime, row.index});
    }
    gap_places published_maximal;
    for (std::size_t k = 0; k < published_gaps::MAXIMAL_GAPS_OF_FIRST_10E5; ++k) {
        const auto& row = published_gaps::maximal_gaps_of_first_10e7[k];
        published_maximal.push_back({static_cast<std::uint64_t>(row.gap), row.prime, row.index});
    }
    for (const int runs : splits) {
        SCOPED_TRACE(std::to_string(runs) + " runs");
        working_folder folder;
        const gap_places firsts = first_gaps_of(primes, runs);
        ASSERT_GE(firsts.size(), published_firsts.size());
        EXPECT_EQ(gap_places(firsts.begin(), firsts.begin() + static_cast<std::ptrdiff_t>(published_firsts.size())),
                  published_firsts);
        std::set<std::uint64_t> gaps_listed;
        for (const gap_place& place : firsts) gaps_listed.insert(place.gap);
        EXPECT_EQ(gaps_listed, gaps_there);
        EXPECT_EQ(maximal_gaps(firsts), published_maximal);
    }
}

// Every value on a border for some split: a large gap first, then smaller
// ones seen for the first time, none of them maximal, and gaps past the
// array up to the largest difference of two int64 values in order.
TEST(FirstGaps, TakeTheEarliestRunAndKeepOnlyTrueMaximalGaps)
{
    struct row {
        const char* name;
        std::vector<std::int64_t> values;
        gap_places firsts;
        gap_places maximal;
    };
    const std::vector<row> rows = {
        {"a large gap first", {2, 3, 13, 15, 21, 25, 33, 35},
         {{1, 2, 1}, {2, 13, 3}, {4, 21, 5}, {6, 15, 4}, {8, 25, 6}, {10, 3, 2}},
         {{1, 2, 1}, {10, 3, 2}}},
        {"gaps past the array", {2, 3, 5003, 5005, 10005, INT64_MAX},
         {{1, 2, 1}, {2, 5003, 3}, {5000, 3, 2}, {INT64_MAX - 10005, 10005, 5}},
         {{1, 2, 1}, {5000, 3, 2}, {INT64_MAX - 10005, 10005, 5}}},
        {"the largest gap there is", {INT64_MIN, INT64_MAX}, {{UINT64_MAX, INT64_MIN, 1}}, {{UINT64_MAX, INT64_MIN, 1}}},
        {"one value", {2}, {}, {}},
    };
    for (const row& r : rows) {
        for (const int runs : splits) {
            SCOPED_TRACE(std::string(r.name) + ", " + std::to_string(runs) + " runs");
            working_folder folder;
            const gap_places firsts = first_gaps_of(r.values, runs);
            EXPECT_EQ(firsts, r.firsts);
            EXPECT_EQ(maximal_gaps(firsts), r.maximal);
        }
    }
}

TEST(GapTablesText, GiveMeritsAndRatiosToSixDecimals)
{
    using published_gaps::maximal_gap_line;
    const auto& published = published_gaps::maximal_gaps_of_first_10e7;
    const auto row_154 = *std::find_if(published.begin(), published.end(), [](const auto& r) { return r.gap == 154; });
    const published_gaps::maximal_gap& row_1132 = published_gaps::gap_1132;
    const gap_places records = {{1, 2, 1}, {154, row_154.prime, row_154.index}, {1132, row_1132.prime, 77}};
    EXPECT_EQ(maximal_gaps_text(records), "Medzera;Prvocislo;Index;Zasluha;CSG\n" + maximal_gap_line(published[0], 1) +
                                              maximal_gap_line(row_154, row_154.index) + maximal_gap_line(row_1132, 77));
    EXPECT_EQ(first_gaps_text(records), "Medzera;Prvocislo;Index\n1;2;1\n154;4652353;325852\n1132;1693182318746371;77\n");
    EXPECT_EQ(maximal_gaps_text({}), "Medzera;Prvocislo;Index;Zasluha;CSG\n");
    EXPECT_EQ(first_gaps_text({}), "Medzera;Prvocislo;Index\n");
}

}  // namespace
}  // namespace prvosito
