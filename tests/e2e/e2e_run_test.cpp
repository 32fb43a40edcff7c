// End-to-end runs of the real program: each test starts it in a fresh folder
// with piped standard input and checks the console bytes, the exit status and
// the files it leaves behind. Expected primes and gaps are known facts about
// the primes (or worked out independently for small bounds), never the
// program's own output.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "console_texts.hpp"
#include "e2e_support.hpp"
#include "fault_shim_support.hpp"
#include "program_runner.hpp"

namespace prvosito_test {
namespace {

namespace fs = std::filesystem;

std::string allocation_line(int workers, int threads, int percent)
{
    return "\n" + allocation_text(workers, threads, percent);
}

// --- Environment ---------------------------------------------------------------

// OMP_NUM_THREADS fixes the thread maximum the percentage applies to, so no
// result depends on the machine's core count; the variables that could quietly
// run fewer workers are removed unless a test sets a thread limit on purpose.
env_overrides omp_env(int threads, std::optional<int> thread_limit = std::nullopt)
{
    env_overrides env{{"OMP_NUM_THREADS", std::to_string(threads)},
                      {"OMP_THREAD_LIMIT", std::nullopt},
                      {"OMP_DYNAMIC", std::nullopt},
                      {"OMP_MAX_ACTIVE_LEVELS", std::nullopt}};
    if (thread_limit) env["OMP_THREAD_LIMIT"] = std::to_string(*thread_limit);
    return env;
}

std::string run_input(std::int64_t target, int percent)
{
    return std::to_string(target) + "\n" + std::to_string(percent) + "\n\n";
}

// --- File contents -------------------------------------------------------------

std::vector<std::int64_t> decode_int64_le(const std::string& bytes)
{
    std::vector<std::int64_t> values(bytes.size() / 8);
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) {
            bits = (bits << 8) | static_cast<unsigned char>(bytes[8 * k + static_cast<std::size_t>(i)]);
        }
        values[k] = static_cast<std::int64_t>(bits);
    }
    return values;
}

using gap_table = std::vector<std::pair<int, std::int64_t>>;

std::string stats_text(const gap_table& gaps)
{
    std::string text = "Medzera;Pocet_vyskytov\n";
    for (const auto& [gap, count] : gaps) text += std::to_string(gap) + ";" + std::to_string(count) + "\n";
    return text;
}

// A plain odd-only sieve of Eratosthenes up to `last`: index i is 1 when
// 2i + 1 is composite.
std::vector<unsigned char> odd_composites_up_to(std::int64_t last)
{
    std::vector<unsigned char> composite(static_cast<std::size_t>(last / 2 + 1), 0);
    for (std::int64_t p = 3; p * p <= last; p += 2) {
        if (composite[static_cast<std::size_t>(p / 2)]) continue;
        for (std::int64_t m = p * p; m <= last; m += 2 * p) composite[static_cast<std::size_t>(m / 2)] = 1;
    }
    return composite;
}

// Checks that `values` are exactly the primes up to `last`, found by the
// plain sieve, and that there are `expected_count` of them.
::testing::AssertionResult are_all_primes_up_to(const std::vector<std::int64_t>& values,
                                                std::int64_t last, std::int64_t expected_count)
{
    const std::vector<unsigned char> composite = odd_composites_up_to(last);
    std::size_t k = 0;
    auto expect_next = [&](std::int64_t prime) -> std::optional<std::string> {
        if (k >= values.size()) return "the file ends before the prime " + std::to_string(prime);
        if (values[k] != prime) {
            return "value " + std::to_string(k) + " is " + std::to_string(values[k]) + ", expected " +
                   std::to_string(prime);
        }
        ++k;
        return std::nullopt;
    };
    if (auto problem = expect_next(2)) return ::testing::AssertionFailure() << *problem;
    for (std::int64_t n = 3; n <= last; n += 2) {
        if (composite[static_cast<std::size_t>(n / 2)]) continue;
        if (auto problem = expect_next(n)) return ::testing::AssertionFailure() << *problem;
    }
    if (k != values.size()) {
        return ::testing::AssertionFailure() << values.size() - k << " extra values after " << last;
    }
    if (static_cast<std::int64_t>(k) != expected_count) {
        return ::testing::AssertionFailure()
               << "the reference sieve found " << k << " primes up to " << last << ", not "
               << expected_count;
    }
    return ::testing::AssertionSuccess();
}

const std::vector<std::string> result_files = {stats_file, prime_file};  // sorted, as entries() lists them

// Gap counts, worked out independently of the program. One worker over 3..100
// (the bound of any target below 10): the 24 odd primes 3..97.
const gap_table gaps_to_100_one_worker = {{2, 8}, {4, 7}, {6, 7}, {8, 1}};
// Four workers over 3..100 sieve 3-26, 27-50, 51-74, 75-100; the gaps 23-29,
// 47-53 and 73-79 straddle a border and are not counted.
const gap_table gaps_to_100_four_workers = {{2, 8}, {4, 7}, {6, 4}, {8, 1}};
// Five workers: slices 3-21, 23-40, 41-59, 61-78, 79-100 (first numbers 22 and 60
// moved to the next odd number); the gaps 19-23, 37-41, 59-61 and 73-79 are lost.
const gap_table gaps_to_100_five_workers = {{2, 7}, {4, 5}, {6, 6}, {8, 1}};
// One worker over 3..1027 (the bound for a target of 10): the odd primes 3..1021.
const gap_table gaps_to_1027_one_worker = {{2, 36}, {4, 41}, {6, 45}, {8, 15}, {10, 16},
                                           {12, 8}, {14, 7}, {18, 1},  {20, 1}};
// Four workers over 3..1027 sieve 3-258, 259-514, 515-770, 771-1027; the border
// gaps 257-263, 509-521 and 769-773 are lost.
const gap_table gaps_to_1027_four_workers = {{2, 36}, {4, 40}, {6, 44}, {8, 15}, {10, 16},
                                             {12, 7}, {14, 7}, {18, 1},  {20, 1}};
// One worker over 3..1031 (target 11): as for 1027 plus the gap 1021-1031.
const gap_table gaps_to_1031_one_worker = {{2, 36}, {4, 41}, {6, 45}, {8, 15}, {10, 17},
                                           {12, 8}, {14, 7}, {18, 1},  {20, 1}};

const std::vector<std::int64_t> first_eleven_primes = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31};

std::vector<std::int64_t> first_primes(std::size_t count)
{
    return {first_eleven_primes.begin(), first_eleven_primes.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Test names and failure messages show a row by its own name (PrintTo below
// each case table's row type).
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& row)
{
    return row.param.name;
}

// --- A complete run -----------------------------------------------------------------

// Everything a run prints when worker 0's slice starts at 3 and ends within the
// first segment, so that it shows exactly one progress text (0.0 %) before the
// final one. Typed input is not echoed: standard input is a pipe.
std::string expected_transcript(int workers, int threads, int percent, std::int64_t count,
                                std::int64_t last)
{
    return banner + target_prompt + percent_prompt + allocation_line(workers, threads, percent) +
           first_progress + final_progress + merging_line + done_lines + masked_time_line +
           report_lines(count, last) + exit_pause;
}

// The exit pause reads two characters: normally the line end after the
// percentage and then the user's Enter. Extra characters on the percentage's
// line, or the end of the input, let the program finish without waiting.
struct input_case {
    const char* name;
    const char* input;
};
void PrintTo(const input_case& row, std::ostream* os) { *os << row.name; }

class CompleteRun : public ::testing::TestWithParam<input_case> {};

TEST_P(CompleteRun, PrintsWholeTranscriptAndWritesFirstTenPrimes)
{
    temp_folder folder;
    const run_result result = run_program(folder.path(), GetParam().input, omp_env(8));
    ASSERT_FALSE(result.timed_out) << describe_end(result);
    ASSERT_EQ(result.exit_code, 0) << describe_end(result);
    EXPECT_EQ(result.err, "");
    // 50 % of 8 threads is 4 workers.
    EXPECT_EQ(mask_elapsed_time(result.out), expected_transcript(4, 8, 50, 10, 29));
    EXPECT_EQ(folder.entries(), result_files);
    EXPECT_EQ(read_file_bytes(folder.path() / prime_file), encode_int64_le(first_primes(10)));
}

INSTANTIATE_TEST_SUITE_P(
    e2e, CompleteRun,
    ::testing::Values(input_case{"EnterPressed", "10\n50\n\n"},
                      input_case{"ExtraCharactersAfterPercentage", "10\n50 x\n"},
                      input_case{"LongExtraLine", "10\n50 and a good deal more text\n\n\n"},
                      input_case{"EndOfInputAtExitPause", "10\n50\n"},
                      input_case{"EndOfInputRightAfterPercentage", "10\n50"}),
    case_name<input_case>);

// --- Results on disk at the exit pause ------------------------------------------------

// With the input left open the program stops at the exit prompt. By then the
// prime file and the statistics file must be complete and no temporary
// left, since a user may close the console window instead of pressing Enter.
struct small_run_case {
    const char* name;
    std::int64_t target;
    int threads;  // OMP_NUM_THREADS
    int percent;
    int workers;
    std::size_t primes_written;
    const gap_table* gaps;
};
void PrintTo(const small_run_case& row, std::ostream* os) { *os << row.name; }

class ResultsAtExitPause : public ::testing::TestWithParam<small_run_case> {};

TEST_P(ResultsAtExitPause, AreCompleteWhileProgramWaitsForEnter)
{
    const small_run_case& c = GetParam();
    temp_folder folder;
    const std::string input = std::to_string(c.target) + "\n" + std::to_string(c.percent) + "\n";
    running_program program(folder.path(), input, omp_env(c.threads), /*keep_stdin_open=*/true);
    // A minute is ample for these tiny runs; it only keeps a program that never
    // shows the prompt (one that does not flush it, say) from stalling the test.
    ASSERT_TRUE(program.read_stdout_until(exit_pause, std::chrono::minutes(1)))
        << program.stdout_so_far();

    const std::vector<std::int64_t> expected = first_primes(c.primes_written);
    EXPECT_EQ(mask_elapsed_time(program.stdout_so_far()),
              expected_transcript(c.workers, c.threads, c.percent,
                                  static_cast<std::int64_t>(expected.size()), expected.back()));
    EXPECT_EQ(folder.entries(), result_files);
    EXPECT_EQ(read_file_bytes(folder.path() / prime_file), encode_int64_le(expected));
    EXPECT_EQ(read_file_bytes(folder.path() / stats_file), stats_text(*c.gaps));

    // A program still waiting for Enter is ended by the signal; one that had
    // already gone on by itself would report an exit status instead.
    program.send_signal(SIGTERM);
    const run_result result = program.wait();
    EXPECT_EQ(result.term_signal, SIGTERM) << describe_end(result);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    e2e, ResultsAtExitPause,
    ::testing::Values(
        small_run_case{"Target1OneWorker", 1, 1, 100, 1, 1, &gaps_to_100_one_worker},
        small_run_case{"Target5OneWorker", 5, 1, 100, 1, 5, &gaps_to_100_one_worker},
        small_run_case{"Target9FourWorkers", 9, 4, 100, 4, 9, &gaps_to_100_four_workers},
        small_run_case{"Target9FiveWorkers", 9, 5, 100, 5, 9, &gaps_to_100_five_workers},
        small_run_case{"Target10OneWorker", 10, 1, 100, 1, 10, &gaps_to_1027_one_worker},
        small_run_case{"Target10FourOfEightThreads", 10, 8, 50, 4, 10, &gaps_to_1027_four_workers},
        small_run_case{"Target11OneWorker", 11, 1, 100, 1, 11, &gaps_to_1031_one_worker}),
    case_name<small_run_case>);

// --- Files left by an earlier run -----------------------------------------------------

// Result files are created afresh, and worker files of older versions are
// removed, so whatever an earlier run left under those names, longer or
// not, leaves no trace.
struct leftover_case {
    const char* name;
    const char* file;
    std::string bytes;
};
void PrintTo(const leftover_case& row, std::ostream* os) { *os << row.name; }

class EarlierFiles : public ::testing::TestWithParam<leftover_case> {};

TEST_P(EarlierFiles, AreReplacedByThisRunsResults)
{
    const leftover_case& c = GetParam();
    temp_folder folder;
    {
        std::ofstream planted(folder.path() / c.file, std::ios::binary);
        planted << c.bytes;
    }
    // Target 9 with five workers: bound 100, worker 0 sieves 3..21 and writes
    // only 7 primes after the 2, so worker 1 must write 23 in its place.
    const run_result result = run_program(folder.path(), "9\n100\n\n", omp_env(5));
    ASSERT_EQ(result.exit_code, 0) << describe_end(result);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find(report_lines(9, 23)), std::string::npos) << result.out;
    EXPECT_EQ(folder.entries(), result_files);
    EXPECT_EQ(read_file_bytes(folder.path() / prime_file), encode_int64_le(first_primes(9)));
    EXPECT_EQ(read_file_bytes(folder.path() / stats_file), stats_text(gaps_to_100_five_workers));
}

INSTANTIATE_TEST_SUITE_P(
    e2e, EarlierFiles,
    ::testing::Values(
        // More values than this run writes, none of them a prime.
        leftover_case{"LongerPrimeFile", "tmp.bin", encode_int64_le(std::vector<std::int64_t>(64, 1000))},
        leftover_case{"LongerStatisticsFile", "statistika_medzier.txt",
                      "Medzera;Pocet_vyskytov\n2;999\n4;999\n6;999\n8;999\n10;999\n12;999\n"},
        // A worker file of an older version, from a run with a larger target.
        leftover_case{"LongerWorkerFile", "tmp_thread_0.bin",
                      encode_int64_le(std::vector<std::int64_t>(10000, 4))}),
    case_name<leftover_case>);

// --- Worker budget: the smallest worker count that reaches the chosen share -------

struct budget_case {
    const char* name;
    int threads;  // OMP_NUM_THREADS, the maximum the percentage applies to
    int percent;
    int workers;
};
void PrintTo(const budget_case& row, std::ostream* os) { *os << row.name; }

class WorkerBudget : public ::testing::TestWithParam<budget_case> {};

TEST_P(WorkerBudget, AllocatesCeilingOfShareAndStillFindsTheFirstPrimes)
{
    const budget_case& c = GetParam();
    temp_folder folder;
    const run_result result = run_program(folder.path(), run_input(10, c.percent), omp_env(c.threads));
    ASSERT_EQ(result.exit_code, 0) << describe_end(result);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.starts_with(banner + target_prompt + percent_prompt +
                                       allocation_line(c.workers, c.threads, c.percent)))
        << result.out;
    EXPECT_NE(result.out.find(report_lines(10, 29)), std::string::npos) << result.out;
    EXPECT_EQ(folder.entries(), result_files);
    EXPECT_EQ(read_file_bytes(folder.path() / prime_file), encode_int64_le(first_primes(10)));
}

INSTANTIATE_TEST_SUITE_P(
    e2e, WorkerBudget,
    ::testing::Values(budget_case{"AllOfEight", 8, 100, 8},
                      budget_case{"OnePercentOfEight", 8, 1, 1},
                      budget_case{"HalfOfThree", 3, 50, 2},
                      budget_case{"ThirtyThreeOfSix", 6, 33, 2},
                      budget_case{"SixtySevenOfSixtyFour", 64, 67, 43}),
    case_name<budget_case>);

// --- Rejected input -----------------------------------------------------------------

struct rejected_case {
    const char* name;
    const char* input;
    const std::string* expected_out;
};
void PrintTo(const rejected_case& row, std::ostream* os) { *os << row.name; }

const std::string out_bad_target = banner + target_prompt;
const std::string out_bad_percent = banner + target_prompt + percent_prompt + bad_percent_line;

class RejectedInput : public ::testing::TestWithParam<rejected_case> {};

TEST_P(RejectedInput, EndsWithStatusOneAndCreatesNoFile)
{
    const rejected_case& c = GetParam();
    temp_folder folder;
    const run_result result = run_program(folder.path(), c.input, omp_env(8));
    ASSERT_FALSE(result.timed_out) << describe_end(result);
    EXPECT_EQ(result.exit_code, 1) << describe_end(result);
    EXPECT_EQ(result.out, *c.expected_out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    e2e, RejectedInput,
    ::testing::Values(rejected_case{"TargetNotANumber", "abc\n50\n\n", &out_bad_target},
                      rejected_case{"TargetZero", "0\n50\n\n", &out_bad_target},
                      rejected_case{"TargetNegative", "-5\n50\n\n", &out_bad_target},
                      rejected_case{"TargetMissing", "", &out_bad_target},
                      rejected_case{"PercentZero", "10\n0\n\n", &out_bad_percent},
                      rejected_case{"PercentAboveHundred", "10\n101\n\n", &out_bad_percent},
                      rejected_case{"PercentNotANumber", "10\nx\n\n", &out_bad_percent},
                      rejected_case{"PercentNegative", "10\n-50\n\n", &out_bad_percent},
                      rejected_case{"PercentMissing", "10\n", &out_bad_percent}),
    case_name<rejected_case>);

// --- Large runs against known prime facts -------------------------------------------

struct large_run_case {
    const char* name;
    std::int64_t target;
    int threads;                      // OMP_NUM_THREADS, at 100 %
    std::optional<int> thread_limit;  // OMP_THREAD_LIMIT
    std::int64_t nth_prime;           // the target-th prime
    bool durable = false;             // --fsync
    const char* writes = "";          // "uncached", "direct", "cached", "refused" (uncached writes refused), or the default
};
void PrintTo(const large_run_case& row, std::ostream* os) { *os << row.name; }

class LargeRun : public ::testing::TestWithParam<large_run_case> {};

TEST_P(LargeRun, WritesExactlyTheFirstPrimes)
{
    const large_run_case& c = GetParam();
    temp_folder folder;
    const std::vector<std::string> args = c.durable ? std::vector<std::string>{"--fsync"} : std::vector<std::string>{};
    env_overrides env = omp_env(c.threads, c.thread_limit);
    const std::string writes = c.writes;
    if (writes == "direct") env = written_direct(env);
    if (writes == "cached" || writes == "uncached") env["PRVOSITO_WRITES"] = writes;
    if (writes == "refused") env = without_uncached_writes(env);
    const run_result result = run_program(folder.path(), run_input(c.target, 100), env, args);
    ASSERT_EQ(result.exit_code, 0) << describe_end(result);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find(report_lines(c.target, c.nth_prime)), std::string::npos) << result.out;
    EXPECT_EQ(folder.entries(), result_files);

    const std::string bytes = read_file_bytes(folder.path() / prime_file);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(8 * c.target));
    const std::vector<std::int64_t> values = decode_int64_le(bytes);
    EXPECT_EQ(values.front(), 2);
    EXPECT_EQ(values.back(), c.nth_prime);
    EXPECT_EQ(std::adjacent_find(values.begin(), values.end(),
                                 [](std::int64_t a, std::int64_t b) { return a >= b; }),
              values.end())
        << "values are not strictly ascending";
    EXPECT_TRUE(are_all_primes_up_to(values, c.nth_prime, c.target));
}

INSTANTIATE_TEST_SUITE_P(
    e2e, LargeRun,
    ::testing::Values(
        // pi(10^6) = 78498, so the 78498th prime is the largest below a million.
        large_run_case{"Target78498ThreeWorkers", 78498, 3, std::nullopt, 999983},
        large_run_case{"Target1e6OneWorker", 1000000, 1, std::nullopt, 15485863},
        large_run_case{"Target1e6ThreeWorkers", 1000000, 3, std::nullopt, 15485863},
        large_run_case{"Target1e6FifteenWorkers", 1000000, 15, std::nullopt, 15485863},
        large_run_case{"Target1e7OneWorker", 10000000, 1, std::nullopt, 179424673},
        large_run_case{"Target1e7ThreeWorkers", 10000000, 3, std::nullopt, 179424673},
        large_run_case{"Target1e7FifteenWorkers", 10000000, 15, std::nullopt, 179424673},
        // A thread limit below the maximum (here 2 of 8) caps the workers;
        // the slices follow the workers actually running.
        large_run_case{"Target1e6ThreadLimitTwoOfEight", 1000000, 8, 2, 15485863},
        // Durable: one worker writes 80 MB, more than a run of write-back
        // (64 MiB), so it starts write-back on the way and at its end.
        large_run_case{"Target1e7OneWorkerDurable", 10000000, 1, std::nullopt, 179424673, true},
        large_run_case{"Target1e6FifteenWorkersDurable", 1000000, 15, std::nullopt, 15485863, true},
        // Past the page cache the whole pages of each write go to the disk,
        // the rest of a page (at every piece's two ends, which no page
        // boundary meets) through the cache: many writes a worker, and durable.
        large_run_case{"Target1e7ThreeWorkersDirect", 10000000, 3, std::nullopt, 179424673, false, "direct"},
        large_run_case{"Target1e6FifteenWorkersDirectDurable", 1000000, 15, std::nullopt, 15485863, true, "direct"},
        // Through the cache, kept; uncached; and uncached writes refused, as
        // by a kernel before 6.14: through the cache, each piece dropping
        // what it wrote 8 MiB ago (a worker of 1e7 / 3 writes 26 MB), as
        // the default way does.
        large_run_case{"Target1e7ThreeWorkersCached", 10000000, 3, std::nullopt, 179424673, false, "cached"},
        large_run_case{"Target1e7ThreeWorkersUncached", 10000000, 3, std::nullopt, 179424673, false, "uncached"},
        large_run_case{"Target1e7ThreeWorkersUncachedRefused", 10000000, 3, std::nullopt, 179424673, false, "refused"},
        large_run_case{"Target1e6FifteenWorkersUncachedRefusedDurable", 1000000, 15, std::nullopt, 15485863, true,
                       "refused"}),
    case_name<large_run_case>);

// --- The ways of writing -------------------------------------------------------------

// A PRVOSITO_WRITES that names no way is refused before anything is said
// or touched, by a job and by the dialogue alike; an empty one lets the
// program choose.
TEST(WriteWays, ASettingThatNamesNoWayIsRefusedBeforeTheFolderIsTouched)
{
    for (const std::string value : {"fast", "Direct", "direct ", "uncached,direct", "0"}) {
        for (const bool job : {true, false}) {
            SCOPED_TRACE("'" + value + "'" + (job ? ", a job" : ", the dialogue"));
            folder_with_old_results folder;
            env_overrides env = omp_env(2);
            env["PRVOSITO_WRITES"] = value;
            const run_result run = job ? run_program(folder.path(), "", env, {"10"}) : run_program(folder.path(), "10\n100\n", env);
            EXPECT_EQ(run.exit_code, EXIT_REJECTED) << describe_end(run);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err,
                      "Chyba: PRVOSITO_WRITES musi byt dropbehind, uncached, cached alebo direct, nie '" + value + "'.\n");
            folder.expect_old_results_only();
        }
    }
    folder_with_old_results folder;
    env_overrides env = omp_env(2);
    env["PRVOSITO_WRITES"] = "";
    const run_result run = run_program(folder.path(), "", env, {"10"});
    EXPECT_EQ(run.exit_code, 0) << describe_end(run);
    EXPECT_EQ(decode_int64_le(read_file_bytes(folder.path() / prime_file)), first_primes(10));
}

// tmpfs takes no uncached writes (EOPNOTSUPP): the run falls back to the
// cache at its first write, without a word, and writes the same bytes.
TEST(WriteWays, AFolderOnTmpfsTakesTheRunThoughItRefusesUncachedWrites)
{
    std::string pattern = "/dev/shm/prvosito-e2e-XXXXXX";
    if (!fs::is_directory("/dev/shm") || ::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm here";
    const fs::path folder = pattern;
    env_overrides env = omp_env(3);
    env["PRVOSITO_WRITES"] = "uncached";
    const run_result run = run_program(folder, "", env, {"1000000"});
    const std::string primes = fs::exists(folder / prime_file) ? read_file_bytes(folder / prime_file) : "";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    ASSERT_EQ(run.exit_code, 0) << describe_end(run);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(primes.size(), 8000000U);
    EXPECT_EQ(decode_int64_le(primes.substr(0, 8)), std::vector<std::int64_t>{2});
    EXPECT_EQ(decode_int64_le(primes.substr(8 * 999999)), std::vector<std::int64_t>{15485863});
}

// --- A run in rounds ------------------------------------------------------------------

// The statistics of [3, bound] sieved by `workers`: the gaps between
// consecutive odd primes of the same slice, the slices cut as a worker's
// share is defined, (bound - 3) / workers numbers each from 3, the last
// one to the bound, every first number made odd.
std::string stats_inside_slices(std::int64_t bound, int workers)
{
    const std::vector<unsigned char> composite = odd_composites_up_to(bound);
    std::vector<std::int64_t> counts(1500, 0);
    const std::int64_t size = (bound - 3) / workers;
    for (int k = 0; k < workers; ++k) {
        const std::int64_t first = k * size + 3;
        const std::int64_t last = k == workers - 1 ? bound : first + size - 1;
        std::int64_t previous = 0;
        for (std::int64_t n = first | 1; n <= last; n += 2) {
            if (composite[static_cast<std::size_t>(n / 2)]) continue;
            if (previous != 0 && n - previous < 1500) ++counts[static_cast<std::size_t>(n - previous)];
            previous = n;
        }
    }
    gap_table gaps;
    for (int gap = 1; gap < 1500; ++gap) {
        if (counts[static_cast<std::size_t>(gap)] > 0) gaps.emplace_back(gap, counts[static_cast<std::size_t>(gap)]);
    }
    return stats_text(gaps);
}

// The percentages of the progress texts before the line that ends the region.
std::vector<double> progress_shown(const std::string& console)
{
    const std::string lead = "\rVlakno 0 Progres: ";
    const std::size_t region_end = console.find(final_progress);
    std::vector<double> shown;
    for (std::size_t at = console.find(lead); at < region_end; at = console.find(lead, at + 1)) {
        shown.push_back(std::stod(console.substr(at + lead.size())));
    }
    return shown;
}

// A result written past the page cache is sieved in rounds, the slices
// cut into pieces; the statistics still count the gaps inside each slice
// (also across its pieces' borders, none across its own), and worker 0's
// progress line rises over all of its pieces. 10^7 primes: bound
// 193,418,147 (1.2 n ln n + 1000), the 10^7th prime 179,424,673.
TEST(RunInRounds, CountsTheGapsInsideEachSliceAndShowsProgressOverAllPieces)
{
    temp_folder folder;
    const run_result result = run_program(folder.path(), run_input(10000000, 100), written_direct(omp_env(3)));
    ASSERT_EQ(result.exit_code, 0) << describe_end(result);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find(report_lines(10000000, 179424673)), std::string::npos) << result.out;
    EXPECT_EQ(read_file_bytes(folder.path() / stats_file), stats_inside_slices(193418147, 3));
    const std::vector<double> shown = progress_shown(result.out);
    ASSERT_GE(shown.size(), 2U) << result.out;
    EXPECT_EQ(shown.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << result.out;
    EXPECT_GT(shown.back(), 50.0) << result.out;
}

// --- A durable run -------------------------------------------------------------------

// --fsync changes when the report comes, never what it says or what is
// written: the console (but the time), both files and the folder are those
// of a plain run, which replace an earlier pair in the same way.
TEST(DurableRun, SaysAndWritesWhatAPlainRunDoes)
{
    for (const std::int64_t target : {std::int64_t{10}, std::int64_t{100000}}) {
        SCOPED_TRACE(std::to_string(target) + " primes");
        folder_with_old_results plain, durable;
        const run_result plain_run = run_program(plain.path(), run_input(target, 50), omp_env(8));
        const run_result durable_run = run_program(durable.path(), run_input(target, 50), omp_env(8), {"--fsync"});
        ASSERT_EQ(plain_run.exit_code, 0) << describe_end(plain_run);
        ASSERT_EQ(durable_run.exit_code, 0) << describe_end(durable_run);
        EXPECT_EQ(durable_run.err, "");
        EXPECT_EQ(mask_elapsed_time(durable_run.out), mask_elapsed_time(plain_run.out));
        EXPECT_EQ(durable.folder.entries(), result_files);
        for (const std::string& name : result_files) {
            EXPECT_EQ(read_file_bytes(durable.path() / name), read_file_bytes(plain.path() / name)) << name;
        }
    }
}

}  // namespace
}  // namespace prvosito_test
