/*
 * Writes hand-filled histograms with write_gap_statistics and compares the whole text read back,
 * so header, row order and line ends all count.
 */
#include <gtest/gtest.h>

#include "gap_tally.hpp"
#include "statistics_file.hpp"
#include "working_folder.hpp"

using namespace prvosito;

namespace {

TEST(GapStatistics, ListsEachGapThatOccurred)
{
    working_folder folder;
    gap_histogram gaps{};
    gaps[0] = 5;  // never written
    gaps[2] = 36;
    gaps[4] = 41;
    gaps[1498] = 1;
    // Too large for 32 bits, so a count narrowed on its way to the file would show.
    gaps[1499] = 12345678901234;
    ASSERT_FALSE(write_gap_statistics(gaps, "stats.txt"));
    EXPECT_EQ(read_text("stats.txt"), "Medzera;Pocet_vyskytov\n2;36\n4;41\n1498;1\n1499;12345678901234\n");
}

TEST(GapStatistics, EmptyHistogramGivesTheHeaderOnly)
{
    working_folder folder;
    ASSERT_FALSE(write_gap_statistics(gap_histogram{}, "stats.txt"));
    EXPECT_EQ(read_text("stats.txt"), "Medzera;Pocet_vyskytov\n");
}

}  // namespace
