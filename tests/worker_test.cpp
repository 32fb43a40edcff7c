#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <omp.h>

#include "bound.hpp"
#include "reference_primes.hpp"
#include "temp_folder.hpp"
#include "worker.hpp"

using namespace prvosito;

namespace {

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
    const base_prime_table base = collect_base_primes(bound);
    std::atomic<bool> stop{false};
    std::atomic<int> count{0};
    result.outcomes.resize(static_cast<std::size_t>(workers));
    run_files files(workers);
    if (auto failure = files.create_worker_files()) ADD_FAILURE() << failure->message;
    sieve_shared shared{bound, base.base_primes, result.gaps, stop, result.outcomes, count, files};
#pragma omp parallel num_threads(workers)
    sieve_worker(shared);
    for (const worker_outcome& outcome : result.outcomes) result.total += outcome.prime_count;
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
    EXPECT_EQ(read_values("tmp_thread_63.bin"), odd_primes(67, 100));
    EXPECT_EQ(result.total, 24);
}

}  // namespace
