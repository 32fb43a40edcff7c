// The verification logic on damaged files, where the parallel split makes it
// hard: faults on either side of a run border, absurd values where a run
// starts, faults in several runs at once. The verdict expected for a damaged
// file is worked out independently: its first entry that differs from the
// true primes (by trial division), with that true prime as the expected value.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "known_primes.hpp"
#include "prime_file_check.hpp"
#include "thread_count.hpp"
#include "working_folder.hpp"

namespace prvosito {
namespace {

const std::vector<std::int64_t>& true_primes()
{
    static const std::vector<std::int64_t> primes = known_primes::first_primes(20'010);
    return primes;
}

// What a correct checker must say about `values`.
std::variant<valid_prime_file, wrong_value> expected_verdict(const std::vector<std::int64_t>& values)
{
    const std::vector<std::int64_t>& primes = true_primes();
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (values[k] != primes[k]) return wrong_value{static_cast<std::int64_t>(k) + 1, values[k], primes[k]};
    }
    return valid_prime_file{static_cast<std::int64_t>(values.size()), values.back()};
}

void expect_verdict(const std::vector<std::int64_t>& values, int runs, const std::string& what)
{
    working_folder folder;
    write_values("primes.bin", values);
    const check_verdict verdict = check_prime_file("primes.bin", runs);
    const auto expected = expected_verdict(values);
    if (const auto* valid = std::get_if<valid_prime_file>(&expected)) {
        const auto* found = std::get_if<valid_prime_file>(&verdict);
        ASSERT_NE(found, nullptr) << what;
        EXPECT_EQ(found->count, valid->count) << what;
        EXPECT_EQ(found->last_prime, valid->last_prime) << what;
        return;
    }
    const wrong_value& wrong = std::get<wrong_value>(expected);
    const auto* fault = std::get_if<file_fault>(&verdict);
    ASSERT_NE(fault, nullptr) << what;
    const auto* found = std::get_if<wrong_value>(fault);
    ASSERT_NE(found, nullptr) << what;
    EXPECT_EQ(found->index, wrong.index) << what;
    EXPECT_EQ(found->found, wrong.found) << what;
    EXPECT_EQ(found->expected, wrong.expected) << what;
}

std::vector<std::int64_t> first_primes(std::size_t count)
{
    return {true_primes().begin(), true_primes().begin() + static_cast<std::ptrdiff_t>(count)};
}

TEST(SplitIntoRuns, CoversTheFileInOrderWithRunsWithinOneOfEachOther)
{
    struct row {
        std::int64_t count;
        int runs;
    };
    for (const row r : {row{1, 1}, row{10, 4}, row{15, 15}, row{99'999, 4}, row{1'000'000'007, 15},
                        row{INT64_MAX / 8, 64}}) {
        std::int64_t next = 0;
        for (int k = 0; k < r.runs; ++k) {
            const run_span span = split_into_runs(r.count, r.runs, k);
            EXPECT_EQ(span.first, next) << r.count << " in " << r.runs << ", run " << k;
            const std::int64_t length = span.end - span.first;
            EXPECT_TRUE(length == r.count / r.runs || length == r.count / r.runs + 1) << r.count << ", run " << k;
            next = span.end;
        }
        EXPECT_EQ(next, r.count) << r.count << " in " << r.runs;
    }
}

TEST(NthPrimeUpperBound, LiesAboveEveryPublishedNthPrime)
{
    for (const auto& known : known_primes::nth_primes) {
        EXPECT_GT(nth_prime_upper_bound(known.n), known.prime) << "n = " << known.n;
    }
}

// Damage placed relative to a border of `runs` runs in a file of 20000 primes.
struct border_damage {
    const char* name;
    std::function<void(std::vector<std::int64_t>&, std::size_t border)> apply;
};

const std::vector<border_damage> border_damages = {
    {"first prime of a run dropped", [](auto& v, std::size_t b) { v.erase(v.begin() + static_cast<std::ptrdiff_t>(b)); }},
    {"last prime before a border dropped",
     [](auto& v, std::size_t b) { v.erase(v.begin() + static_cast<std::ptrdiff_t>(b) - 1); }},
    {"primes swapped across a border", [](auto& v, std::size_t b) { std::swap(v[b - 1], v[b]); }},
    {"absurdly large value where a run starts from", [](auto& v, std::size_t b) { v[b - 1] = INT64_MAX; }},
    {"negative value where a run starts from", [](auto& v, std::size_t b) { v[b - 1] = -v[b - 1]; }},
    {"value before a border one too small", [](auto& v, std::size_t b) { v[b - 1] -= 1; }},
    {"faults in two runs, the later one first in its run",
     [](auto& v, std::size_t b) {
         v[b] += 2;
         v[b / 2] += 2;
     }},
};

TEST(CheckPrimeFile, FindsTheFirstWrongEntryAtRunBorders)
{
    constexpr std::size_t count = 20'000;
    for (const int runs : {2, 3, 4, 7}) {
        for (const border_damage& damage : border_damages) {
            for (const int border_run : {1, runs - 1}) {
                // Dropping changes the count and so the borders; both counts are tried.
                for (const std::int64_t file_count : {std::int64_t{count}, std::int64_t{count} - 1}) {
                    std::vector<std::int64_t> values = first_primes(count);
                    const auto border = static_cast<std::size_t>(split_into_runs(file_count, runs, border_run).first);
                    damage.apply(values, border);
                    expect_verdict(values, runs,
                                   std::string(damage.name) + ", " + std::to_string(runs) + " runs, border " +
                                       std::to_string(border));
                }
            }
        }
    }
}

TEST(CheckPrimeFile, AcceptsCorrectFilesWhateverTheSplit)
{
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{20'000}}) {
        for (const int runs : {1, 4, 16}) {
            expect_verdict(first_primes(count), runs, std::to_string(count) + " primes, " + std::to_string(runs) + " runs");
        }
    }
}

TEST(CheckPrimeFile, ReportsEmptyAndCutFilesBeforeReadingValues)
{
    working_folder folder;
    write_values("empty.bin", {});
    EXPECT_TRUE(std::holds_alternative<empty_file>(std::get<file_fault>(check_prime_file("empty.bin", 4))));

    std::ofstream("cut.bin", std::ios::binary).write("\x02\0\0\0\0\0\0\0\x03\0\0", 11);
    const auto cut = std::get<partial_value>(std::get<file_fault>(check_prime_file("cut.bin", 4)));
    EXPECT_EQ(cut.size_bytes, 11);
    EXPECT_EQ(cut.index, 2);
}

// A file whose cheap facts fail early (values that stop rising, an even
// value, a value past the bound of its place) is walked only up to there,
// and the verdict is still its first wrong entry.
TEST(CheckPrimeFile, FindsTheFirstWrongEntryBeforeAnEarlyCheapFault)
{
    const std::vector<border_damage> cheap_faults = {
        {"zeros from a border on", [](auto& v, std::size_t b) { std::fill(v.begin() + static_cast<std::ptrdiff_t>(b), v.end(), 0); }},
        {"an even value", [](auto& v, std::size_t b) { v[b + 3] = v[b + 2] + 1; }},
        {"a value past the bound of its place, then small ones",
         [](auto& v, std::size_t b) { v[b] = nth_prime_upper_bound(static_cast<std::int64_t>(b) + 1) + 1; }},
        {"a composite before a fall", [](auto& v, std::size_t b) {
             v[b / 2] += 2;
             v[b] = 1;
         }},
    };
    for (const int runs : {1, 3, 7}) {
        for (const border_damage& damage : cheap_faults) {
            std::vector<std::int64_t> values = first_primes(20'000);
            damage.apply(values, static_cast<std::size_t>(split_into_runs(20'000, 7, 3).first));
            expect_verdict(values, runs, std::string(damage.name) + ", " + std::to_string(runs) + " runs");
        }
    }
}

// Runs deferred for a start too far out are walked after the pass when no
// earlier fault has turned up: with every run but the first deferred, the
// verdicts are those of the pass, and the progress line still ends full.
TEST(CheckPrimeFile, WalksDeferredRunsAfterThePassToTheSameVerdict)
{
    working_folder folder;
    for (const int runs : {2, 3, 7}) {
        for (const border_damage& damage : border_damages) {
            std::vector<std::int64_t> values = first_primes(20'000);
            damage.apply(values, static_cast<std::size_t>(split_into_runs(20'000, runs, runs - 1).first));
            write_values("primes.bin", values);
            const check_verdict deferred = check_prime_file("primes.bin", runs, {}, 0);
            const check_verdict eager = check_prime_file("primes.bin", runs);
            const std::string what = std::string(damage.name) + ", " + std::to_string(runs) + " runs";
            ASSERT_EQ(deferred.index(), eager.index()) << what;
            if (const auto* fault = std::get_if<file_fault>(&deferred)) {
                const auto& wrong = std::get<wrong_value>(*fault);
                const auto& expected = std::get<wrong_value>(std::get<file_fault>(eager));
                EXPECT_EQ(wrong.index, expected.index) << what;
                EXPECT_EQ(wrong.found, expected.found) << what;
                EXPECT_EQ(wrong.expected, expected.expected) << what;
            }
        }
        write_values("primes.bin", first_primes(20'000));
        std::vector<double> shares;
        const progress_report progress = [&](std::int64_t done, std::int64_t total) {
            shares.push_back(static_cast<double>(done) / static_cast<double>(total));
        };
        ASSERT_TRUE(std::holds_alternative<valid_prime_file>(check_prime_file("primes.bin", runs, progress, 0)));
        ASSERT_FALSE(shares.empty());
        EXPECT_EQ(shares.back(), 1.0);
        EXPECT_LE(*std::max_element(shares.begin(), shares.end()), 1.0);
    }
}

// The progress line only rises and ends full.
TEST(CheckPrimeFile, ReportsProgressThatRisesToTheEnd)
{
    working_folder folder;
    write_values("primes.bin", first_primes(20'000));
    std::vector<double> shares;
    const progress_report progress = [&](std::int64_t done, std::int64_t total) {
        shares.push_back(static_cast<double>(done) / static_cast<double>(total));
    };
    ASSERT_TRUE(std::holds_alternative<valid_prime_file>(check_prime_file("primes.bin", 3, progress)));
    ASSERT_FALSE(shares.empty());
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    EXPECT_EQ(shares.back(), 1.0);
}

TEST(CheckThreadCount, FollowsTheRuntimeWithinTheProcessorsAndACeiling)
{
    struct row {
        int max_threads, thread_limit, processors, expected;
    };
    const std::vector<row> rows = {
        {4, INT32_MAX, 15, 4},                            // OMP_NUM_THREADS=4
        {15, INT32_MAX, 15, 15},                          // the default: every processor
        {100'000, INT32_MAX, 15, 15},                     // more than the processors gains nothing
        {INT32_MAX, INT32_MAX, 15, 15},                   // OMP_NUM_THREADS=2147483647
        {-2, INT32_MAX, 15, 15},                          // a wrapped value: the processors
        {0, INT32_MAX, 15, 15},
        {8, 3, 15, 3},                                    // OMP_THREAD_LIMIT=3
        {8, 0, 15, 8},                                    // a limit below 1 means none
        {5000, INT32_MAX, 5000, MAX_CHECK_THREADS},       // a machine beyond the ceiling
        {0, INT32_MAX, 0, 1},                             // no processor reported: one thread
    };
    for (const row& r : rows) {
        EXPECT_EQ(check_thread_count(r.max_threads, r.thread_limit, r.processors), r.expected)
            << r.max_threads << ", " << r.thread_limit << ", " << r.processors;
    }
}

}  // namespace
}  // namespace prvosito
