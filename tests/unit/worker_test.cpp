#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bound.hpp"
#include "file_sink.hpp"
#include "parallel_sieve.hpp"
#include "placement.hpp"
#include "reference_primes.hpp"
#include "machine_caches.hpp"
#include "slicing.hpp"
#include "working_folder.hpp"
#include "tunables.hpp"
#include "worker.hpp"

using namespace prvosito;

namespace {

const std::string result_path = "result.bin";

// Runs the real parallel region over `bound` with `workers` slices and
// threads in a fresh folder, writing the first `target` values into a
// result file sized for them, placed by `count_primes`.
struct region_result {
    gap_histogram gaps{};
    std::vector<worker_outcome> outcomes;
    result_placement placement;
    std::vector<std::int64_t> values;  // what the result file holds afterwards
    std::optional<run_failure> check;  // the placement's check of the counts
};

region_result run_region(std::int64_t bound, int workers, std::int64_t target,
                         prime_counter count_primes = count_primes_by_primecount, int open_flags = O_RDWR,
                         int threads = 0, int pieces_per_slice = 1)
{
    working_folder folder;
    region_result result;
    const base_prime_table base = collect_base_primes(bound);
    const run_slicing slicing{bound, workers, pieces_per_slice};
    const placement_outcome placed = place_pieces(target, slicing, workers, count_primes);
    EXPECT_FALSE(placed.failure) << failure_line(*placed.failure);
    result.placement = placed.placement;
    result.outcomes.resize(result.placement.pieces.size());
    {
        const int fd = ::open(result_path.c_str(), O_CREAT | O_TRUNC | open_flags, 0600);
        if (open_flags == O_RDWR) {
            EXPECT_EQ(::ftruncate(fd, 8 * target), 0);
        }
        std::atomic<bool> stop{false};
        file_sink sink(fd, result_path, WRITE_BLOCK_BYTES, 2);
        sieve_shared shared{slicing, base.base_primes, result.placement, sink, result.gaps, stop, result.outcomes,
                            {.kernel = machine_kernel_setup()}};
#pragma omp parallel num_threads(threads > 0 ? threads : workers)
        sieve_worker(shared);
        ::close(fd);
    }
    add_gaps_between_pieces(result.outcomes, pieces_per_slice, result.gaps);
    result.values = read_values(result_path);
    std::vector<std::int64_t> found;
    for (const worker_outcome& outcome : result.outcomes) found.push_back(outcome.found);
    result.check = check_placement(result.placement, found);
    return result;
}

std::vector<std::int64_t> first_primes(std::int64_t bound, std::int64_t count)
{
    std::vector<std::int64_t> primes = plain_primes(2, bound);
    primes.resize(static_cast<std::size_t>(count));
    return primes;
}

void expect_clean(const region_result& result)
{
    EXPECT_FALSE(result.check) << failure_line(*result.check);
    for (const worker_outcome& outcome : result.outcomes) {
        EXPECT_FALSE(outcome.failure) << failure_line(*outcome.failure);
    }
}

TEST(SieveWorker, OneWorkerWritesTwoAndEveryOddPrimeAndCountsItsGaps)
{
    const region_result result = run_region(100, 1, 25);
    expect_clean(result);
    EXPECT_EQ(result.values, plain_primes(2, 100));
    EXPECT_EQ(result.outcomes[0].found, 24);
    EXPECT_EQ(result.outcomes[0].last_value, 97);
    gap_histogram expected{};
    expected[2] = 8;
    expected[4] = 7;
    expected[6] = 7;
    expected[8] = 1;
    EXPECT_EQ(result.gaps, expected);
}

// Runs of every length around the four gaps the tally takes at once, gaps
// too large to count, alone and among four with gaps just below and at the
// last bin and the power of two below it, and a gap taken back: against a
// histogram counted gap by gap.
TEST(GapTally, CountsEveryGapOfItsRunsOnce)
{
    constexpr std::int64_t big = 3 * GAP_BINS + 40;
    const std::vector<std::vector<std::int64_t>> runs{
        {}, {7}, {11, 13, 17}, {19, 23, 29, 31}, {31 + GAP_BINS, 37 + GAP_BINS + 2 * GAP_BINS}, {big},
        {big + 1022, big + 2046, big + 2048, big + 2050, big + 2052},
        {big + 2052 + GAP_BINS - 1, big + 2052 + 2 * GAP_BINS + 99, big + 2052 + 2 * GAP_BINS + 101,
         big + 2052 + 2 * GAP_BINS + 103, big + 2052 + 2 * GAP_BINS + 107, big + 2052 + 2 * GAP_BINS + 113}};
    gap_tally tally;
    gap_histogram expected{};
    std::int64_t previous = 5;
    for (const std::vector<std::int64_t>& run : runs) {
        const std::int64_t before = previous;
        for (const std::int64_t value : run) {
            if (value - previous < GAP_BINS) ++expected[static_cast<std::size_t>(value - previous)];
            previous = value;
        }
        EXPECT_EQ(tally.add(run.data(), run.data() + run.size(), before), previous);
    }
    tally.untake(4);
    --expected[4];
    gap_histogram sum{};
    sum[2] = 100;
    expected[2] += 100;
    tally.add_to(sum);
    EXPECT_EQ(sum, expected);
}

// Each row: bound, workers (threads and slices), target. The result must
// be the first `target` primes, written in place by however many slices.
TEST(SieveWorker, EverySliceWritesItsPrimesInTheirPlace)
{
    struct row {
        std::int64_t bound;
        int workers;
        std::int64_t target;
    };
    for (const row r : {row{100, 5, 25}, row{100, 5, 9}, row{100, 64, 25}, row{100, 200, 25}, row{100, 3, 1},
                        row{1027, 4, 10}, row{20'000'000, 1, 1'270'607}, row{20'000'000, 3, 1'000'000},
                        row{20'000'000, 7, 1'270'607}}) {
        SCOPED_TRACE(std::to_string(r.bound) + " over " + std::to_string(r.workers) + ", target " + std::to_string(r.target));
        const region_result result = run_region(r.bound, r.workers, r.target);
        expect_clean(result);
        const std::vector<std::int64_t> expected = first_primes(r.bound, r.target);
        EXPECT_TRUE(result.values == expected);  // no printing of a million values
        EXPECT_EQ(result.outcomes[result.placement.piece_of_last_value()].last_value, expected.back());
    }
}

// A runtime that starts fewer threads than asked for (OMP_DYNAMIC) still
// gets every planned slice sieved, each thread taking several in turn.
TEST(SieveWorker, FewerThreadsThanSlicesSieveEverySlice)
{
    const region_result result = run_region(100, 5, 25, count_primes_by_primecount, O_RDWR, 2);
    expect_clean(result);
    EXPECT_EQ(result.values, plain_primes(2, 100));
    // The five slices' gaps: 19-23, 37-41, 59-61 and 73-79 cross a border.
    gap_histogram expected{};
    expected[2] = 7;
    expected[4] = 5;
    expected[6] = 6;
    expected[8] = 1;
    EXPECT_EQ(result.gaps, expected);
}

TEST(SieveWorker, ASliceBeyondTheTargetStillCountsItsGaps)
{
    // Bound 1027 with 4 workers: the gaps 257-263, 509-521 and 769-773 cross
    // a border, so gaps 4, 6 and 12 show one less than with one worker,
    // whether the result takes 10 values or all 172.
    const region_result one = run_region(1027, 1, 172);
    const region_result four = run_region(1027, 4, 10);
    gap_histogram expected = one.gaps;
    --expected[4];
    --expected[6];
    --expected[12];
    EXPECT_EQ(four.gaps, expected);
    EXPECT_EQ(one.gaps[2], 36);
    EXPECT_EQ(one.gaps[4], 41);
    EXPECT_EQ(one.gaps[6], 45);
    EXPECT_EQ(four.values.size(), 10U);  // nothing written past the target
}

// The gaps between consecutive primes of the same slice of [3, bound]
// over `workers`, from the plain sieve.
gap_histogram gaps_inside_slices(std::int64_t bound, int workers)
{
    gap_histogram gaps{};
    for (int k = 0; k < workers; ++k) {
        const odd_range slice = slice_of_worker(bound, k, workers);
        if (slice.first > slice.last) continue;
        const std::vector<std::int64_t> primes = odd_primes(slice.first, slice.last);
        for (std::size_t i = 1; i < primes.size(); ++i) {
            if (primes[i] - primes[i - 1] < GAP_BINS) ++gaps[static_cast<std::size_t>(primes[i] - primes[i - 1])];
        }
    }
    return gaps;
}

// Slices sieved in pieces, the threads taking them round by round, write
// what whole slices write and count the same gaps: those inside each
// slice, also across its pieces' borders, and none across a slice's. Each
// row: bound, slices, pieces per slice, threads, target; with pieces that
// hold no prime, or no number, and with fewer threads than slices.
TEST(SieveWorker, SlicesInPiecesWriteAndCountWhatWholeSlicesDo)
{
    struct row {
        std::int64_t bound;
        int slices, pieces, threads;
        std::int64_t target;
    };
    for (const row r : {row{100, 5, 3, 5, 25}, row{100, 5, 4, 2, 25}, row{100, 3, 40, 3, 25}, row{1027, 4, 7, 4, 10},
                        row{20'000'000, 3, 32, 3, 1'000'000}, row{20'000'000, 7, 5, 4, 1'270'607}}) {
        SCOPED_TRACE(std::to_string(r.bound) + " over " + std::to_string(r.pieces) + " slices in " +
                     std::to_string(r.pieces) + " pieces on " + std::to_string(r.threads) + " threads");
        const region_result result =
            run_region(r.bound, r.pieces, r.target, count_primes_by_primecount, O_RDWR, r.threads, r.pieces);
        expect_clean(result);
        EXPECT_TRUE(result.values == first_primes(r.bound, r.target));
        EXPECT_EQ(result.gaps, gaps_inside_slices(r.bound, r.pieces));
    }
}

// A counter that is off at one border or everywhere places values where
// they do not belong; the check after the region must catch it.
TEST(SieveWorker, AWrongPlacementFailsTheCheck)
{
    const prime_counter off_at_one_border = [](std::int64_t x) {
        return count_primes_by_primecount(x) + (x == 39 ? 1 : 0);
    };
    const prime_counter off_everywhere = [](std::int64_t x) { return count_primes_by_primecount(x) + 1; };
    for (const prime_counter wrong : {off_at_one_border, off_everywhere}) {
        const region_result result = run_region(100, 5, 24, wrong);
        ASSERT_TRUE(result.check);
        const std::string line = failure_line(*result.check);
        EXPECT_TRUE(line.ends_with(": vysledok by mal medzery alebo prekryvy")) << line;
    }
}

TEST(SieveWorker, AFailedWriteNamesTheResultFile)
{
    // A result opened read-only refuses every write. The first worker to
    // fail stops the other, which may then have written nothing.
    const region_result result = run_region(100000, 2, 9592, count_primes_by_primecount, O_RDONLY);
    int failed = 0;
    for (const worker_outcome& outcome : result.outcomes) {
        if (!outcome.failure) continue;
        ++failed;
        EXPECT_EQ(failure_line(*outcome.failure),
                  "Chyba: nepodarilo sa zapisat do suboru result.bin: Bad file descriptor");
    }
    EXPECT_GE(failed, 1);
}

// 304599508537 is followed by a gap of 514. A slice around it is sieved on
// its own and must come back as the plain sieve's primes with that gap counted.
TEST(SieveWorker, ASliceFarOutWritesThePlainSievesPrimes)
{
    constexpr std::int64_t before_gap = 304599508537;
    constexpr std::int64_t after_gap = before_gap + 514;
    const odd_range slice{before_gap - 3001, after_gap + 3000};
    const std::vector<std::int64_t> expected = odd_primes(slice.first, slice.last);
    ASSERT_NE(std::find(expected.begin(), expected.end(), after_gap), expected.end());

    working_folder folder;
    const base_prime_table base = collect_base_primes(slice.last);
    result_placement placement;
    const auto count = static_cast<std::int64_t>(expected.size());
    placement.target_count = count + 1;
    placement.pieces = {{1, 1}, {1, count + 1}};  // slice 0 only writes the 2
    const int fd = ::open(result_path.c_str(), O_CREAT | O_RDWR, 0600);
    gap_histogram gaps{};
    std::atomic<bool> stop{false};
    std::vector<worker_outcome> outcomes(2);
    file_sink sink(fd, result_path, WRITE_BLOCK_BYTES, 1);
    sieve_shared shared{{slice.last, 2}, base.base_primes, placement, sink, gaps, stop, outcomes, {.kernel = machine_kernel_setup()}};
    sieve_one_piece(shared, 1, slice);
    ::close(fd);
    ASSERT_FALSE(outcomes[1].failure);
    EXPECT_EQ(outcomes[1].found, count);
    EXPECT_EQ(gaps[514], 1);
    std::vector<std::int64_t> values = read_values(result_path);
    ASSERT_EQ(values.size(), expected.size() + 1);
    values.erase(values.begin());
    EXPECT_EQ(values, expected);
}

}  // namespace
