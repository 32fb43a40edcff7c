#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include <omp.h>

#include "bound.hpp"
#include "slicing.hpp"
#include "placement.hpp"
#include "reference_primes.hpp"

using namespace prvosito;

namespace {

std::vector<piece_place> places(std::int64_t bound, int slices)
{
    const placement_outcome placed = place_pieces(1, {bound, slices}, 4);
    EXPECT_FALSE(placed.failure) << failure_line(*placed.failure);
    return placed.placement.pieces;
}

// Bound 100 over 5 workers: slices 3-21, 23-40, 41-59, 61-78 and 79-100
// hold 7, 4, 5, 4 and 4 odd primes, after the 2 at index 0.
TEST(PlaceSlices, GivesEachSliceTheIndicesOfItsPrimes)
{
    EXPECT_EQ(places(100, 5), (std::vector<piece_place>{{1, 8}, {8, 12}, {12, 17}, {17, 21}, {21, 25}}));
    EXPECT_EQ(places(100, 1), (std::vector<piece_place>{{1, 25}}));
}

TEST(PlaceSlices, EmptySlicesTakeNoIndices)
{
    // 64 workers: slice 0 is the number 3, odd slices below 63 are empty,
    // slice 63 takes 67-100 (67 is the 19th prime).
    const std::vector<piece_place> sixty_four = places(100, 64);
    EXPECT_EQ(sixty_four[0], (piece_place{1, 2}));
    EXPECT_EQ(sixty_four[1], (piece_place{2, 2}));
    EXPECT_EQ(sixty_four[63], (piece_place{18, 25}));
    // More workers than numbers: every slice but the last is empty at index 1.
    const std::vector<piece_place> too_many = places(100, 200);
    EXPECT_TRUE(std::all_of(too_many.begin(), too_many.end() - 1, [](const piece_place& p) { return p == piece_place{1, 1}; }));
    EXPECT_EQ(too_many.back(), (piece_place{1, 25}));
}

// Every border of uneven slices, against a plain sieve.
TEST(PlaceSlices, AgreesWithAPlainSieveAtEveryBorder)
{
    constexpr std::int64_t bound = 1'000'003;
    const std::vector<std::int64_t> primes = plain_primes(2, bound);
    for (const int slices : {2, 7, 15}) {
        SCOPED_TRACE(slices);
        const std::vector<piece_place> placed = places(bound, slices);
        for (int k = 0; k < slices; ++k) {
            const odd_range slice = slice_of_worker(bound, k, slices);
            const auto first = std::lower_bound(primes.begin(), primes.end(), slice.first) - primes.begin();
            const auto end = std::upper_bound(primes.begin(), primes.end(), slice.last) - primes.begin();
            EXPECT_EQ(placed[static_cast<std::size_t>(k)], (piece_place{first, std::max(first, end)})) << k;
        }
    }
}

// Consecutive pieces share one count at their border: pi(first - 1) of a
// piece is pi at the previous piece's last number, since first - 1 is even.
// So W slices of P pieces need W * P + 1 counts, the first at 2.
TEST(PlaceSlices, CountsEachBorderBetweenPiecesOnce)
{
    constexpr std::int64_t bound = 1'000'003;
    for (const run_slicing slicing : {run_slicing{bound, 1, 1}, run_slicing{bound, 7, 1}, run_slicing{bound, 3, 8}}) {
        const std::vector<std::int64_t> borders = piece_borders(slicing);
        ASSERT_EQ(borders.size(), static_cast<std::size_t>(slicing.piece_count() + 1));
        EXPECT_EQ(borders.front(), 2);
        EXPECT_EQ(borders.back(), bound);
        for (std::size_t b = 1; b < borders.size(); ++b) EXPECT_EQ(borders[b] % 2, 1) << borders[b];
    }
}

// Processes that share the counting each count their part of the borders;
// the joined counts must place every slice as one process's counts do,
// also with more parts than borders (parts with none).
TEST(PlaceSlices, AssemblingFromTheCountsOfPartsGivesTheWholePlacement)
{
    constexpr std::int64_t bound = 1'000'003;
    constexpr std::int64_t target = 78'000;  // pi(10^6) is 78,498
    for (const int slices : {1, 7, 15}) {
        const placement_outcome whole = place_pieces(target, {bound, slices}, 4);
        ASSERT_FALSE(whole.failure);
        const std::vector<std::int64_t> borders = piece_borders({bound, slices});
        for (const int parts : {1, 2, 3, 4, 40}) {
            SCOPED_TRACE(std::to_string(slices) + " slices, " + std::to_string(parts) + " parts");
            std::vector<std::int64_t> counts_by_part;
            std::vector<std::int64_t> counted;
            for (int part = 0; part < parts; ++part) {
                const std::vector<std::int64_t> own = borders_of_part(borders, part, parts);
                EXPECT_EQ(own.size(), borders_in_part(borders.size(), part, parts));
                const border_counts part_counts = count_borders(own, 2);
                ASSERT_FALSE(part_counts.failure);
                counts_by_part.insert(counts_by_part.end(), part_counts.counts.begin(), part_counts.counts.end());
                counted.insert(counted.end(), own.begin(), own.end());
            }
            std::sort(counted.begin(), counted.end());
            EXPECT_EQ(counted, borders);  // every border counted by exactly one part
            const placement_outcome joined =
                assemble_placement(target, {bound, slices}, join_part_counts(counts_by_part, parts));
            ASSERT_FALSE(joined.failure);
            EXPECT_EQ(joined.placement.pieces, whole.placement.pieces);
            EXPECT_EQ(joined.placement.target_count, target);
        }
    }
}

TEST(PlaceSlices, TheWrittenRangesStopAtTheTarget)
{
    // Target 10 at bound 100 over 5 slices: index 9 (29) lies in slice 1.
    const placement_outcome placed = place_pieces(10, {100, 5}, 5);
    ASSERT_FALSE(placed.failure);
    const result_placement& p = placed.placement;
    EXPECT_EQ(p.write_first(0), 0);
    EXPECT_EQ(p.write_end(0), 8);
    EXPECT_EQ(p.write_end(1), 10);
    EXPECT_GE(p.write_first(2), p.write_end(2));
    EXPECT_EQ(p.piece_of_last_value(), 1U);
    EXPECT_EQ(place_pieces(1, {100, 5}, 5).placement.piece_of_last_value(), 0U);
    EXPECT_EQ(place_pieces(25, {100, 5}, 5).placement.piece_of_last_value(), 4U);
}

TEST(PlaceSlices, FailsWhenTheBoundHoldsTooFewPrimes)
{
    const placement_outcome placed = place_pieces(26, {100, 3}, 3);
    ASSERT_TRUE(placed.failure);
    EXPECT_EQ(failure_line(*placed.failure), "Chyba: po hranicu 100 je len 25 z 26 pozadovanych prvocisiel");
}

TEST(PlaceSlices, AFailedCountFailsTheRunInsteadOfThrowing)
{
    const prime_counter failing = [](std::int64_t x) -> std::int64_t {
        if (x > 50) throw std::runtime_error("out of memory");
        return count_primes_by_primecount(x);
    };
    const placement_outcome placed = place_pieces(10, {100, 4}, 4, failing);
    ASSERT_TRUE(placed.failure);
    const std::string line = failure_line(*placed.failure);
    EXPECT_EQ(line.rfind("Chyba: nepodarilo sa spocitat prvocisla po ", 0), 0U) << line;
    EXPECT_TRUE(line.ends_with(": out of memory")) << line;
}

std::atomic<int> largest_team{0};

std::int64_t counting_in_a_team(std::int64_t x)
{
    int seen = largest_team.load();
    while (seen < omp_get_num_threads() && !largest_team.compare_exchange_weak(seen, omp_get_num_threads())) {
    }
    return count_primes_by_primecount(x);
}

// The counts run inside the run's CPU share: never more threads than asked.
TEST(PlaceSlices, CountsOnNoMoreThreadsThanGiven)
{
    for (const int threads : {1, 3}) {
        largest_team = 0;
        ASSERT_FALSE(place_pieces(10, {1'000'000, 12}, threads, counting_in_a_team).failure);
        EXPECT_EQ(largest_team.load(), threads);
    }
}

TEST(CheckPlacement, PassesExactCountsAndNamesTheFirstSliceThatDiffers)
{
    const result_placement p = place_pieces(10, {100, 5}, 5).placement;
    EXPECT_FALSE(check_placement(p, {7, 4, 5, 4, 4}));
    const std::optional<run_failure> failure = check_placement(p, {7, 4, 6, 3, 4});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure_line(*failure),
              "Chyba: v useku 2 sa naslo 6 prvocisiel, no podla poctu na hraniciach ich ma byt 5: vysledok by mal medzery "
              "alebo prekryvy");

    // Counts that agree with each slice's size but not with each other.
    result_placement shifted = p;
    for (piece_place& place : shifted.pieces) ++place.first_index, ++place.end_index;
    ASSERT_TRUE(check_placement(shifted, {7, 4, 5, 4, 4}));
    EXPECT_EQ(failure_line(*check_placement(shifted, {7, 4, 5, 4, 4})),
              "Chyba: usek 0 zacina na indexe 2 namiesto 1: vysledok by mal medzery alebo prekryvy");
    result_placement apart = p;
    ++apart.pieces[3].first_index, ++apart.pieces[3].end_index, ++apart.pieces[4].first_index;
    ASSERT_TRUE(check_placement(apart, {7, 4, 5, 4, 3}));
    EXPECT_EQ(failure_line(*check_placement(apart, {7, 4, 5, 4, 3})),
              "Chyba: usek 3 zacina na indexe 18 namiesto 17: vysledok by mal medzery alebo prekryvy");
}

}  // namespace
