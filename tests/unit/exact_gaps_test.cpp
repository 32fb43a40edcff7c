// Gap counting where the end-to-end tests cannot easily reach: gaps of any
// size (beyond the counting array, up to the whole 64-bit range between
// negative and positive values), run borders that fall inside a gap, and
// the earliest fault when several runs find one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <map>
#include <variant>
#include <vector>

#include "exact_gaps.hpp"
#include "working_folder.hpp"

namespace prvosito {
namespace {

std::map<std::uint64_t, std::int64_t> counted_here(const std::vector<std::int64_t>& values)
{
    std::map<std::uint64_t, std::int64_t> counts;
    for (std::size_t k = 1; k < values.size(); ++k) {
        ++counts[static_cast<std::uint64_t>(values[k]) - static_cast<std::uint64_t>(values[k - 1])];
    }
    return counts;
}

TEST(CountGaps, CountsGapsOfAnySizeWhateverTheSplit)
{
    const std::vector<std::vector<std::int64_t>> files = {
        {2},
        {2, 3},
        {INT64_MIN, INT64_MAX},                                      // the largest gap there is
        {-7, -5, 0, 2047, 2048, 4096, 1'000'000'000'000'000'000},    // across the array's edge
        {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31},  // every gap on a border
    };
    for (const std::vector<std::int64_t>& values : files) {
        for (const int runs : {1, 2, 5, 16}) {
            working_folder folder;
            write_values("values.bin", values);
            const gap_result result = count_gaps("values.bin", runs);
            const auto* histogram = std::get_if<exact_gaps>(&result);
            ASSERT_NE(histogram, nullptr) << values.size() << " values, " << runs << " runs";
            EXPECT_EQ(histogram->counts, counted_here(values)) << values.size() << " values, " << runs << " runs";
            EXPECT_EQ(histogram->values, static_cast<std::int64_t>(values.size()));
        }
    }
}

TEST(CountGaps, NamesTheFirstValueThatDoesNotRise)
{
    std::vector<std::int64_t> values;
    for (std::int64_t v = 1; v <= 40'000; ++v) values.push_back(2 * v);
    values[30'000] = 0;  // a later fault, in another run
    values[12'345] = values[12'344];
    for (const int runs : {1, 3, 8}) {
        working_folder folder;
        write_values("values.bin", values);
        const gap_result result = count_gaps("values.bin", runs);
        const auto& fault = std::get<not_ascending>(std::get<gap_fault>(result));
        EXPECT_EQ(fault.index, 12'346) << runs;
        EXPECT_EQ(fault.found, values[12'345]);
        EXPECT_EQ(fault.before, values[12'344]);
    }
}

// The int64 whose 8 little-endian bytes spell `text`.
std::int64_t spelled(const char (&text)[9])
{
    std::int64_t value = 0;
    std::memcpy(&value, text, 8);
    return value;
}

TEST(GapStatisticsFile, IsToldFromAFileOfValuesByItsWholeHeaderLine)
{
    struct row {
        const char* name;
        std::string bytes;
        bool statistics;
    };
    const auto values = [](const std::vector<std::int64_t>& v) {
        return std::string(reinterpret_cast<const char*>(v.data()), 8 * v.size());
    };
    const std::int64_t medzera = spelled("Medzera;");
    const std::vector<row> rows = {
        {"a statistics file", "Medzera;Pocet_vyskytov\n2;7\n", true},
        {"one with no lines", "Medzera;Pocet_vyskytov\n", true},
        {"a damaged one, refused as such later", "Medzera;Pocet_vyskytov\n2;x", true},
        {"a prime file", values({2, 3, 5}), false},
        {"the header cut short", "Medzera;Pocet_vyskytov", false},
        {"another header", "Medzera;Pocet\n2;1\n", false},
        {"rising values whose first spells Medzera;", values({medzera, medzera + 2, medzera + 6}), false},
        // Three rising values can spell the whole line: the third's top byte,
        // the first after the line, is then above 'y', where a statistics file
        // has a digit.
        {"rising values that spell the whole line",
         values({medzera, spelled("Pocet_vy"), spelled("skytov\nz"), spelled("skytov\nz") + 4}), false},
    };
    for (const row& r : rows) {
        working_folder folder;
        std::ofstream("file", std::ios::binary) << r.bytes;
        EXPECT_EQ(std::get<bool>(is_gap_statistics_file("file")), r.statistics) << r.name;
    }
}

TEST(GapStatisticsFile, ReadsBackAsWritten)
{
    working_folder folder;
    const std::string text = "Medzera;Pocet_vyskytov\n2;7\n4;3\n1000;1\n18446744073709551615;9223372036854775807\n";
    std::ofstream("stats.txt", std::ios::binary) << text;
    const exact_gaps read = std::get<exact_gaps>(read_gap_statistics("stats.txt"));
    EXPECT_EQ(read.counts, (std::map<std::uint64_t, std::int64_t>{
                               {2, 7}, {4, 3}, {1000, 1}, {UINT64_MAX, INT64_MAX}}));
    EXPECT_EQ(total_gaps(read), "9223372036854775818");
    EXPECT_EQ(gap_statistics_text(read), text);
}

}  // namespace
}  // namespace prvosito
