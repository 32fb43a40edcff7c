/*
 * Checks the stages of a prime search in turn: the bound estimate, the division of the numbers
 * among workers, the kernel that sieves a range, and the parallel region that joins them. Expected
 * values come from fixed tables or from a slow sieve that calls none of the tested code. Small
 * helpers drive the kernel and the region, whose worker files, totals and gap histograms are then
 * compared. The kernel and the workers leave out 2, so their results are matched against odd
 * primes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <vector>

#include <omp.h>

#include "sieve.hpp"
#include "temp_folder.hpp"

using namespace prvosito;

namespace {

// The primes in [low, high] by a plain byte-per-number sieve, as the
// reference the kernel is checked against.
std::vector<std::int64_t> plain_primes(std::int64_t low, std::int64_t high)
{
    std::vector<char> composite(static_cast<std::size_t>(high - low + 1), 0);
    for (std::int64_t p = 2; p * p <= high; ++p) {
        bool p_prime = true;
        for (std::int64_t d = 2; d * d <= p; ++d) p_prime = p_prime && p % d != 0;
        if (!p_prime) continue;
        // Starts at the first multiple of p in the range, but not below p * p, so that p itself is
        // never crossed out: for low 100 and p 7 it is the larger of 49 and 106 / 7 * 7 = 105.
        for (std::int64_t m = std::max(p * p, (low + p - 1) / p * p); m <= high; m += p)
            composite[static_cast<std::size_t>(m - low)] = 1;
    }
    std::vector<std::int64_t> primes;
    for (std::int64_t n = std::max<std::int64_t>(low, 2); n <= high; ++n)
        if (!composite[static_cast<std::size_t>(n - low)]) primes.push_back(n);
    return primes;
}

std::vector<std::int64_t> odd_primes(std::int64_t low, std::int64_t high)
{
    std::vector<std::int64_t> primes = plain_primes(low, high);
    std::erase(primes, 2);
    return primes;
}

TEST(SearchBound, MatchesKnownBoundsAndBasePrimes)
{
    struct bound_case {
        std::int64_t target, bound;
        std::int32_t base_limit;
        std::size_t base_count;
        std::int32_t largest_base;
    };
    // The base limit is the whole square root of the bound: 1027 gives 32, as 32 * 32 = 1024 and
    // 33 * 33 = 1089.
    for (const bound_case c : {bound_case{1, 100, 10, 4, 7}, {5, 100, 10, 4, 7}, {9, 100, 10, 4, 7},
                               {10, 1027, 32, 11, 31}, {11, 1031, 32, 11, 31}, {100, 1552, 39, 12, 37},
                               {1000, 9289, 96, 24, 89}, {1000000000, 24867920004, 157695, 14497, 157679}}) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(estimate_search_bound(c.target), c.bound);
        const base_prime_table base = collect_base_primes(c.bound);
        EXPECT_EQ(base.base_limit, c.base_limit);
        ASSERT_EQ(base.base_primes.size(), c.base_count);
        EXPECT_EQ(base.base_primes.front(), 2);
        EXPECT_EQ(base.base_primes.back(), c.largest_base);
    }
}

TEST(SearchBound, HoldsAtLeastTheTargetManyPrimes)
{
    // pi(bound) - the number of primes up to the bound - against the target,
    // checked with an independent count near the jump from 9 to 10 and beyond.
    for (const std::int64_t target : {1, 9, 10, 11, 100, 1000, 10000, 78498, 100000}) {
        const std::int64_t bound = estimate_search_bound(target);
        EXPECT_GE(static_cast<std::int64_t>(plain_primes(2, bound).size()), target) << target;
    }
}

TEST(PrimeCountUpperBound, IsNeverBelowTheTrueCount)
{
    const std::vector<std::int64_t> primes = plain_primes(2, 3000000);
    for (const std::int64_t x : {0, 1, 2, 3, 10, 100, 1027, 60183, 60184, 100000, 1000000, 3000000}) {
        const auto count = std::upper_bound(primes.begin(), primes.end(), x) - primes.begin();
        EXPECT_GE(prime_count_upper_bound(x), count) << x;
        // and close enough to size a disk check by
        if (x >= 100) {
            // At x = 100 the count is 25, so the estimate may be at most 325 / 10 = 32.
            EXPECT_LE(prime_count_upper_bound(x), count * 13 / 10) << x;
        }
    }
}

TEST(WorkerSlice, SplitsBound100AsExpected)
{
    struct slice_case {
        int workers, index;
        std::int64_t first, last;
    };
    // The 98 numbers from 3 to 100 are cut into equal whole shares, and the last worker also takes
    // the remainder. With 5 workers a share is 19: worker 1 has 22 to 40, and its first is raised
    // to the odd 23. With 64 the share is 1, and worker 1 has only 4, which becomes the empty
    // slice 5 to 4. With 200 it is 0, so the last worker gets everything.
    for (const slice_case c : {slice_case{1, 0, 3, 100}, {4, 0, 3, 26}, {4, 1, 27, 50}, {4, 2, 51, 74}, {4, 3, 75, 100},
                               {5, 0, 3, 21}, {5, 1, 23, 40}, {5, 2, 41, 59}, {5, 3, 61, 78}, {5, 4, 79, 100},
                               {64, 0, 3, 3}, {64, 1, 5, 4}, {64, 2, 5, 5}, {64, 62, 65, 65}, {64, 63, 67, 100},
                               {200, 0, 3, 2}, {200, 198, 3, 2}, {200, 199, 3, 100}}) {
        const worker_slice slice = slice_of_worker(100, c.index, c.workers);
        EXPECT_EQ(slice.first, c.first) << c.workers << " workers, worker " << c.index;
        EXPECT_EQ(slice.last, c.last) << c.workers << " workers, worker " << c.index;
    }
}

TEST(WorkerSlice, SlicesCoverEveryOddNumberOnce)
{
    std::mt19937_64 random(7);
    for (int round = 0; round < 200; ++round) {
        const std::int64_t bound = 100 + static_cast<std::int64_t>(random() % 5000);
        const int workers = 1 + static_cast<int>(random() % 70);
        std::int64_t expected_next = 3;
        for (int k = 0; k < workers; ++k) {
            const worker_slice slice = slice_of_worker(bound, k, workers);
            // An empty slice has first above last and covers nothing, so it must not move
            // expected_next.
            if (slice.first > slice.last) continue;
            ASSERT_EQ(slice.first % 2, 1);
            ASSERT_EQ(slice.first, expected_next) << bound << " " << workers << " " << k;
            // The next odd number after the slice: a last of 26 gives 27, and 21 gives 23.
            expected_next = slice.last % 2 == 0 ? slice.last + 1 : slice.last + 2;
        }
        EXPECT_GT(expected_next, bound);
    }
}

// Feeds [first, last] through the kernel segment by segment, as a worker does.
std::vector<std::int64_t> kernel_primes(std::int64_t first, std::int64_t last)
{
    const base_prime_table base = collect_base_primes(last);
    odd_prime_sieve sieve(base.base_primes, first);
    std::vector<std::int64_t> primes;
    std::vector<std::int64_t> block(static_cast<std::size_t>(odd_prime_sieve::BLOCK_ODDS));
    for (std::int64_t low = first; low <= last; low += SEGMENT_SPAN) {
        // Both ends are inclusive, and the final segment is cut at last so that nothing beyond the
        // range is asked for. The buffer is reused, so its primes are copied out before the next
        // call.
        const std::int64_t* end = sieve.primes_of_block(low, std::min(low + SEGMENT_SPAN - 1, last), block.data());
        primes.insert(primes.end(), static_cast<const std::int64_t*>(block.data()), end);
    }
    return primes;
}

TEST(OddPrimeSieve, FindsTheSamePrimesAsAPlainSieve)
{
    constexpr std::int64_t block = 2 * odd_prime_sieve::BLOCK_ODDS;
    struct range_case {
        std::int64_t first, last;
    };
    // Covers single numbers, prime and composite, ranges that start or end beside a block border,
    // ranges of several segments, and starts beyond 32 bits, such as 4294967297 = 2^32 + 1.
    for (const range_case c : {range_case{3, 3}, {3, 100}, {5, 5}, {9, 9}, {13, 13}, {15, 17}, {47, 47}, {53, 1000}, {3, 1027},
                               {3, 3 * SEGMENT_SPAN + 12345}, {block - 1, block + 1}, {block + 1, 3 * block + 7},
                               {1000001, 1000001 + SEGMENT_SPAN}, {123456789, 123456789 + 2 * SEGMENT_SPAN + 999},
                               {999999999999, 999999999999 + SEGMENT_SPAN + 5},
                               {4294967297, 4294967297 + 3 * block}}) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(kernel_primes(c.first, c.last), odd_primes(c.first, c.last));
    }
}

TEST(OddPrimeSieve, AgreesOnRandomRanges)
{
    std::mt19937_64 random(11);
    for (int round = 0; round < 30; ++round) {
        const std::int64_t first = 2 * static_cast<std::int64_t>(random() % 20000000) + 3;
        const std::int64_t last = first + static_cast<std::int64_t>(random() % (3 * SEGMENT_SPAN));
        ASSERT_EQ(kernel_primes(first, last), odd_primes(first, last)) << first << ".." << last;
    }
}

// Runs the real parallel region over `bound` with `workers` threads in a
// fresh folder and returns the shared results.
struct region_result {
    std::int64_t total = 0;
    gap_histogram gaps{};
    std::vector<worker_outcome> outcomes;
    int worker_count = 0;
};

region_result run_region(std::int64_t bound, int workers)
{
    region_result result;
    // The target does not cut the work short: with bound 100 the tests still expect all 24 odd
    // primes.
    const std::int64_t target = 1;
    const base_prime_table base = collect_base_primes(bound);
    std::atomic<std::int64_t> total{0};
    std::atomic<bool> stop{false};
    std::atomic<int> count{0};
    result.outcomes.resize(static_cast<std::size_t>(workers));
    run_files files(workers);
    // An atomic cannot be copied, so this refers to the locals above, which must outlive the
    // region. The barrier at the region's end makes every worker finish before the totals are
    // loaded.
    sieve_shared shared{target, bound, base.base_primes, total, result.gaps, stop, result.outcomes, count, files};
#pragma omp parallel num_threads(workers)
    sieve_worker(shared);
    result.total = total.load();
    // OpenMP may grant fewer threads than num_threads asks for, so tests that depend on the
    // slicing assert this count before they look at the worker files.
    result.worker_count = count.load();
    return result;
}

TEST(SieveWorker, OneWorkerWritesEveryOddPrimeAndItsGaps)
{
    temp_folder folder;
    const region_result result = run_region(100, 1);
    EXPECT_EQ(read_values("tmp_thread_0.bin"), odd_primes(3, 100));
    EXPECT_EQ(result.total, 24);
    EXPECT_EQ(result.outcomes[0].prime_count, 24);
    EXPECT_FALSE(result.outcomes[0].failure);
    // Indexed by the difference between neighbouring primes. The 24 odd primes have 23 gaps, 8 + 7
    // + 7 + 1, and the single 8 is from 89 to 97.
    gap_histogram expected{};
    expected[2] = 8;
    expected[4] = 7;
    expected[6] = 7;
    expected[8] = 1;
    EXPECT_EQ(result.gaps, expected);
}

TEST(SieveWorker, EachWorkerWritesItsOwnSlice)
{
    temp_folder folder;
    const region_result result = run_region(100, 5);
    ASSERT_EQ(result.worker_count, 5);
    const std::int64_t slices[5][2] = {{3, 21}, {23, 40}, {41, 59}, {61, 78}, {79, 100}};
    std::int64_t total = 0;
    for (int k = 0; k < 5; ++k) {
        const std::vector<std::int64_t> expected = odd_primes(slices[k][0], slices[k][1]);
        EXPECT_EQ(read_values(worker_file_name(k)), expected) << k;
        EXPECT_EQ(result.outcomes[static_cast<std::size_t>(k)].prime_count, static_cast<std::int64_t>(expected.size()));
        total += static_cast<std::int64_t>(expected.size());
    }
    EXPECT_EQ(result.total, total);
}

TEST(SieveWorker, GapsAcrossSliceBordersAreNotCounted)
{
    temp_folder folder;
    // Bound 1027 with 4 workers: the gaps 257-263, 509-521 and 769-773 cross
    // a border, so gaps 4, 6 and 12 show one less than with one worker.
    const region_result one = run_region(1027, 1);
    // The 1025 numbers from 3 to 1027 give shares of 256, so the first three slices end at 258,
    // 514 and 770. Both runs use the same folder, but only their histograms are compared.
    const region_result four = run_region(1027, 4);
    gap_histogram expected = one.gaps;
    --expected[4];
    --expected[6];
    --expected[12];
    EXPECT_EQ(four.gaps, expected);
    EXPECT_EQ(one.gaps[2], 36);
    EXPECT_EQ(one.gaps[4], 41);
    EXPECT_EQ(one.gaps[6], 45);
}

TEST(SieveWorker, MoreWorkersThanNumbersLeavesEmptyFiles)
{
    temp_folder folder;
    const region_result result = run_region(100, 64);
    ASSERT_EQ(result.worker_count, 64);
    EXPECT_EQ(read_values("tmp_thread_0.bin"), std::vector<std::int64_t>{3});
    EXPECT_TRUE(read_values("tmp_thread_1.bin").empty());
    // The shares of one number reach only 65 by worker 62, so the last worker takes all the rest,
    // from 67 on.
    EXPECT_EQ(read_values("tmp_thread_63.bin"), odd_primes(67, 100));
    EXPECT_EQ(result.total, 24);
}

}  // namespace
