/*
 * Sieves small and large bounds with real worker threads, expands the files they leave behind and
 * compares them with the plain sieve's odd primes. Most tests open a temp_folder first and then
 * call run_region, which creates the worker files, runs the parallel region and gathers counts,
 * gaps and outcomes. The last test instead hands one far-out slice straight to sieve_worker_slice
 * and follows its file through the merge.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <omp.h>

#include "bound.hpp"
#include "reference_primes.hpp"
#include "results.hpp"
#include "temp_folder.hpp"
#include "worker_files.hpp"
#include "worker.hpp"

using namespace prvosito;

namespace {

// Runs the real parallel region over `bound` with `workers` threads in a
// fresh folder and returns the shared results.
struct region_result {
    // Leaves out the prime 2, which no worker writes: 24 for bound 100, not 25.
    std::int64_t total = 0;
    gap_histogram gaps{};
    std::vector<worker_outcome> outcomes;
    // Read after the region, because OpenMP may start fewer threads than num_threads asks for.
    int worker_count = 0;
};

region_result run_region(std::int64_t bound, int workers)
{
    region_result result;
    const base_prime_table base = collect_base_primes(bound);
    std::atomic<bool> stop{false};
    std::atomic<int> count{0};
    result.outcomes.resize(static_cast<std::size_t>(workers));
    run_files files(workers);
    // ASSERT macros need a void function, so a failure is recorded here and the run goes on.
    if (auto failure = files.create_worker_files()) ADD_FAILURE() << failure->message;
    sieve_shared shared{bound, base.base_primes, result.gaps, stop, result.outcomes, count, files};
#pragma omp parallel num_threads(workers)
    sieve_worker(shared);
    // The region ends with a barrier, so every worker has finished before its count is added.
    for (const worker_outcome& outcome : result.outcomes) result.total += outcome.file.prime_count;
    result.worker_count = count.load();
    return result;
}

TEST(SieveWorker, OneWorkerWritesEveryOddPrimeAndItsGaps)
{
    temp_folder folder;
    const region_result result = run_region(100, 1);
    // The gaps from 1 to 3, 5, ..., 97, halved, one byte each.
    EXPECT_EQ(read_text("tmp_thread_0.bin"), "\1\1\1\2\1\2\1\2\3\1\3\2\1\2\3\3\1\3\2\1\3\2\3\4");
    EXPECT_EQ(expand_worker_file("tmp_thread_0.bin", result.outcomes[0].file), odd_primes(3, 100));
    EXPECT_EQ(result.total, 24);
    EXPECT_FALSE(result.outcomes[0].failure);
    gap_histogram expected{};
    // The file holds nine bytes of 1 but only eight gaps of 2 count: the step from 1 to 3 is
    // stored, yet 1 is no prime. That leaves 23 gaps for 24 primes.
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
    // The borders hold for five slices only, hence the assertion before. The numbers 22 and 60 lie
    // in no slice, which loses nothing because they are even.
    const std::int64_t slices[5][2] = {{3, 21}, {23, 40}, {41, 59}, {61, 78}, {79, 100}};
    std::int64_t total = 0;
    for (int k = 0; k < 5; ++k) {
        const std::vector<std::int64_t> expected = odd_primes(slices[k][0], slices[k][1]);
        const worker_file_index& file = result.outcomes[static_cast<std::size_t>(k)].file;
        EXPECT_EQ(expand_worker_file(worker_file_name(k), file), expected) << k;
        EXPECT_EQ(file.prime_count, static_cast<std::int64_t>(expected.size()));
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
    const region_result four = run_region(1027, 4);
    gap_histogram expected = one.gaps;
    --expected[4];
    --expected[6];
    --expected[12];
    EXPECT_EQ(four.gaps, expected);
    // Fixed counts, since the comparison above would also pass if both runs were wrong alike.
    EXPECT_EQ(one.gaps[2], 36);
    EXPECT_EQ(one.gaps[4], 41);
    EXPECT_EQ(one.gaps[6], 45);
}

TEST(SieveWorker, MoreWorkersThanNumbersLeavesEmptyFiles)
{
    temp_folder folder;
    // The 98 numbers from 3 to 100 give 64 workers one each. Worker 1 gets just 4, so its file
    // stays empty; the last also takes the 34 left over, from 66 on, and its first prime is 67.
    const region_result result = run_region(100, 64);
    ASSERT_EQ(result.worker_count, 64);
    EXPECT_EQ(expand_worker_file("tmp_thread_0.bin", result.outcomes[0].file), std::vector<std::int64_t>{3});
    EXPECT_TRUE(read_text("tmp_thread_1.bin").empty());
    EXPECT_EQ(expand_worker_file("tmp_thread_63.bin", result.outcomes[63].file), odd_primes(67, 100));
    EXPECT_EQ(result.total, 24);
}

TEST(SieveWorker, ASliceOfMoreThanOneBlockExpandsToEveryPrime)
{
    temp_folder folder;
    const region_result result = run_region(20000000, 1);
    const worker_file_index& file = result.outcomes[0].file;
    // With a single block, the passage from one block to the next would go untested.
    EXPECT_GE(file.blocks.size(), 2U);
    EXPECT_EQ(file.prime_count, 1270606);  // pi(2 * 10^7) - 1
    EXPECT_EQ(expand_worker_file("tmp_thread_0.bin", file), odd_primes(3, 20000000));
}

// 304599508537 is followed by a gap of 514, the first above 510: its half
// no longer fits a byte. A slice around it is sieved and merged, and must come
// back as the plain sieve's primes with that one gap counted.
TEST(SieveWorker, AGapTooLargeForOneByteSurvivesTheWorkerFileAndTheMerge)
{
    constexpr std::int64_t before_gap = 304599508537;
    constexpr std::int64_t after_gap = before_gap + 514;
    const worker_slice slice{before_gap - 3000, after_gap + 3000};
    const std::vector<std::int64_t> expected = odd_primes(slice.first, slice.last);
    // Makes sure that the two primes really are neighbours in the reference list, so the slice
    // does contain the gap whose half, 257, exceeds a byte's 255.
    const auto at = std::find(expected.begin(), expected.end(), before_gap);
    ASSERT_NE(at, expected.end());
    ASSERT_EQ(*(at + 1), after_gap);

    temp_folder folder;
    // Chosen by the slice's end, not its width: a composite there can have a smallest factor near
    // the square root, about 551,900.
    const base_prime_table base = collect_base_primes(slice.last);
    gap_histogram gaps{};
    std::atomic<bool> stop{false};
    std::atomic<int> count{1};
    std::vector<worker_outcome> outcomes(1);
    run_files files(1);
    ASSERT_FALSE(files.create_worker_files());
    sieve_shared shared{slice.last, base.base_primes, gaps, stop, outcomes, count, files};
    sieve_worker_slice(shared, 0, slice);
    ASSERT_FALSE(outcomes[0].failure);
    EXPECT_EQ(gaps[514], 1);

    // One more than the slice holds, because the merged result starts with 2, which is checked and
    // removed before the comparison.
    const auto target = static_cast<std::int64_t>(expected.size()) + 1;
    const merge_outcome merge = merge_worker_files(target, {outcomes[0].file}, files, 1);
    ASSERT_FALSE(merge.failure) << merge.failure->message;
    std::vector<std::int64_t> merged = read_values(files.merged_staging_path());
    ASSERT_EQ(merged.front(), 2);
    merged.erase(merged.begin());
    EXPECT_EQ(merged, expected);
}

}  // namespace
