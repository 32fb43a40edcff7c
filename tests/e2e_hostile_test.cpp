// End-to-end runs under hostile conditions: a second run in the same folder,
// closed standard descriptors, a console that goes away or fills up, signals
// at random moments, files left by killed runs, absurd thread counts and
// threads the system refuses. Each run starts the real program in a fresh
// folder and checks the exit status, the console bytes, and that an earlier
// result survives byte for byte (or the new one is complete) with no
// temporaries left. Expected primes are known facts, not the program's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

#include "e2e_support.hpp"
#include "program_runner.hpp"

namespace prvosito_test {
namespace {

namespace fs = std::filesystem;

const std::string banner = "--- MAXIMALNA PARALELIZACIA S KONTROLOU VYKONU ---\n";
const std::string target_prompt = "Zadaj cielovy pocet prvocisiel (napr. 1000000000): ";
const std::string percent_prompt = "Zadaj kolko % vykonu CPU chces pouzit (1 - 100): ";
const std::string progress_text = "Spracovava sa... ";
const std::string exit_pause = "\nStlac Enter pre ukoncenie...";
const std::string folder_taken = "Chyba: v tomto priecinku prave bezi iny vypocet prvosita.\n";

const std::string ten_primes = encode_int64_le({2, 3, 5, 7, 11, 13, 17, 19, 23, 29});
// One worker over 3..1027 (the bound for a target of 10): the gaps between
// the odd primes 3..1021, counted by hand from a table of primes.
const std::string ten_primes_one_worker_stats =
    "Medzera;Pocet_vyskytov\n2;36\n4;41\n6;45\n8;15\n10;16\n12;8\n14;7\n18;1\n20;1\n";

// A script that runs the program under `shell_setup` (limits, redirections).
fs::path wrapped_program(const fs::path& folder, const std::string& shell_setup, const std::string& redirection = "")
{
    const fs::path script = folder / "wrapped.sh";
    write_file(script, "#!/bin/sh\n" + shell_setup + "\nexec '" + program_under_test().string() + "'" + redirection + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// The results of a target-10 run with one worker and nothing else but the
// names in `also_left`.
void expect_ten_prime_results(const folder_with_old_results& folder, std::vector<std::string> also_left = {})
{
    also_left.insert(also_left.end(), result_files.begin(), result_files.end());
    std::sort(also_left.begin(), also_left.end());
    EXPECT_EQ(folder.folder.entries(), also_left);
    EXPECT_EQ(read_file_bytes(folder.path() / "tmp.bin"), ten_primes);
    EXPECT_EQ(read_file_bytes(folder.path() / "statistika_medzier.txt"), ten_primes_one_worker_stats);
}

// A complete prime file: `count` values, 2 first and the count-th prime last.
::testing::AssertionResult is_complete_prime_file(const std::string& bytes, std::int64_t count, std::int64_t last)
{
    if (bytes.size() != static_cast<std::size_t>(8 * count)) {
        return ::testing::AssertionFailure() << bytes.size() << " bytes instead of " << 8 * count;
    }
    if (decode_int64_le_at(bytes, 0) != 2) return ::testing::AssertionFailure() << "the first value is not 2";
    const std::int64_t found = decode_int64_le_at(bytes, static_cast<std::size_t>(count - 1));
    if (found != last) return ::testing::AssertionFailure() << "the last value is " << found << ", not " << last;
    return ::testing::AssertionSuccess();
}

// The same for a file too large to read whole: its size, its first and its
// last value.
::testing::AssertionResult is_complete_prime_file_at(const fs::path& path, std::int64_t count, std::int64_t last)
{
    if (fs::file_size(path) != static_cast<std::uintmax_t>(8 * count)) {
        return ::testing::AssertionFailure() << fs::file_size(path) << " bytes instead of " << 8 * count;
    }
    std::ifstream in(path, std::ios::binary);
    std::string ends(16, '\0');
    in.read(ends.data(), 8);
    in.seekg(8 * (count - 1));
    in.read(ends.data() + 8, 8);
    if (!in) return ::testing::AssertionFailure() << path << " cannot be read";
    if (decode_int64_le_at(ends, 0) != 2) return ::testing::AssertionFailure() << "the first value is not 2";
    if (decode_int64_le_at(ends, 1) != last) {
        return ::testing::AssertionFailure() << "the last value is " << decode_int64_le_at(ends, 1) << ", not " << last;
    }
    return ::testing::AssertionSuccess();
}

// --- One run per folder ------------------------------------------------------------

// The first run is kept at its exit pause by its open input, so it holds the
// folder for as long as the test needs; it is first caught while it sieves
// 10^7 primes with one worker, which lasts about a second.
TEST(OneRunPerFolder, ASecondRunStopsAtOnceAndTheFirstGoesOnUnharmed)
{
    folder_with_old_results folder;
    running_program first(folder.path(), "10000000\n100\n", workers(1), /*keep_stdin_open=*/true);
    ASSERT_TRUE(first.read_stdout_until(progress_text)) << first.stdout_so_far();
    const auto start_second = [&](const char* input) {
        SCOPED_TRACE(input);
        const run_result second = run_program(folder.path(), input, workers(1));
        EXPECT_EQ(second.exit_code, EXIT_RUN_FAILED) << describe_end(second);
        EXPECT_EQ(second.err, folder_taken);
        EXPECT_EQ(second.out, banner + target_prompt + percent_prompt);
    };
    start_second("10000000\n100\n");  // the same answers
    start_second("10\n50\n");

    ASSERT_TRUE(first.read_stdout_until(exit_pause)) << first.stdout_so_far();
    EXPECT_NE(first.stdout_so_far().find("Posledne prvocislo (index 10000000): 179424673\n"), std::string::npos);
    const std::string first_primes = read_file_bytes(folder.path() / "tmp.bin");
    const std::string first_stats = read_file_bytes(folder.path() / "statistika_medzier.txt");
    EXPECT_TRUE(is_complete_prime_file(first_primes, 10000000, 179424673));
    start_second("10\n100\n");  // while the first waits at its exit pause
    EXPECT_EQ(folder.folder.entries(), result_files);
    // Compared as a truth value: a difference would print 80 MB.
    EXPECT_TRUE(read_file_bytes(folder.path() / "tmp.bin") == first_primes);
    EXPECT_TRUE(read_file_bytes(folder.path() / "statistika_medzier.txt") == first_stats);

    const run_result end = first.wait();
    EXPECT_EQ(end.exit_code, 0) << describe_end(end);
    EXPECT_EQ(end.err, "");
}

TEST(OneRunPerFolder, RejectedInputDoesNotWaitForTheFolder)
{
    folder_with_old_results folder;
    running_program first(folder.path(), "10\n100\n", workers(1), /*keep_stdin_open=*/true);
    ASSERT_TRUE(first.read_stdout_until(exit_pause)) << first.stdout_so_far();
    const run_result second = run_program(folder.path(), "10\n0\n", workers(1));
    EXPECT_EQ(second.exit_code, EXIT_REJECTED) << describe_end(second);
    EXPECT_EQ(second.err, "");
    expect_ten_prime_results(folder);
}

// --- Files left by killed runs --------------------------------------------------------

// Worker and staging files of any number are a killed run's once the folder
// is locked; names that only look like them belong to someone else.
const std::vector<std::string> stale_names = {"tmp_thread_0.bin", "tmp_thread_3.bin", "tmp_thread_123456.bin",
                                              "tmp.bin.4194305.part", "statistika_medzier.txt.4194305.part",
                                              "tmp.bin.1.part"};
const std::vector<std::string> look_alike_names = {
    "tmp_thread_x.bin", "tmp_thread_.bin",  "tmp_thread_1.bin.bak",      "tmp_thread_-1.bin",
    "tmp.bin.part",     "tmp.bin..part",    "tmp.bin.12.part.old",        "tmp.bin.1x.part",
    "xtmp_thread_1.bin", "TMP_THREAD_1.BIN", "statistika_medzier.txt.part", "statistika_medzier.txt.7.parts"};

TEST(StaleFiles, KilledRunsFilesGoAndLookAlikesStay)
{
    struct stale_case {
        const char* what;
        const char* input;
        int exit_code;
        bool new_results;
    };
    // The second row fails at the disk check, right after taking the folder.
    for (const stale_case c : {stale_case{"complete run", "10\n100\n", 0, true},
                               stale_case{"run refused for disk space", "25000000000000000\n100\n", EXIT_RUN_FAILED, false}}) {
        SCOPED_TRACE(c.what);
        folder_with_old_results folder;
        for (const std::string& name : stale_names) write_file(folder.path() / name, "stale " + name);
        for (const std::string& name : look_alike_names) write_file(folder.path() / name, "kept " + name);
        fs::create_directory(folder.path() / "tmp_thread_9.bin");  // not a file: left alone
        const run_result run = run_program(folder.path(), c.input, workers(1));
        EXPECT_EQ(run.exit_code, c.exit_code) << describe_end(run);
        std::vector<std::string> kept = look_alike_names;
        kept.push_back("tmp_thread_9.bin");
        if (c.new_results) {
            expect_ten_prime_results(folder, kept);
        } else {
            folder.expect_old_results_only(kept);
        }
        for (const std::string& name : look_alike_names) EXPECT_EQ(read_file_bytes(folder.path() / name), "kept " + name);
    }
}

// SIGKILL cannot be handled: a run killed while it sieves leaves its staging
// prime file, and the next run in the folder removes it.
TEST(StaleFiles, ARunKilledWhileSievingIsCleanedUpByTheNext)
{
    folder_with_old_results folder;
    {
        running_program killed(folder.path(), "10000000\n100\n", workers(1));
        ASSERT_TRUE(killed.read_stdout_until(progress_text)) << killed.stdout_so_far();
        killed.send_signal(SIGKILL);
        const run_result run = killed.wait();
        ASSERT_EQ(run.term_signal, SIGKILL) << describe_end(run);
    }
    EXPECT_EQ(folder.folder.entries().size(), 3u);  // the old pair and the staging file
    const run_result next = run_program(folder.path(), "10\n100\n\n", workers(1));
    EXPECT_EQ(next.exit_code, 0) << describe_end(next);
    expect_ten_prime_results(folder);
}

// --- Standard descriptors ---------------------------------------------------------------

TEST(ClosedDescriptor, TakesNoFileOfTheRun)
{
    struct closed_case {
        const char* what;
        int fd;
        const char* input;
        bool limit_size;  // a file-size limit below tmp.bin makes the run fail
        int exit_code;
    };
    for (const closed_case c : {closed_case{"stdin: no answers", 0, "", false, EXIT_REJECTED},
                                closed_case{"stdout", 1, "10\n100\n", false, 0},
                                closed_case{"stderr", 2, "10\n100\n", false, 0},
                                closed_case{"stderr, failing run", 2, "100000\n100\n", true, EXIT_RUN_FAILED}}) {
        SCOPED_TRACE(c.what);
        folder_with_old_results folder;
        const fs::path program = c.limit_size ? wrapped_program(folder.path(), "ulimit -f 100") : program_under_test();
        running_program child(folder.path(), c.input, workers(1), false, program, {}, {c.fd});
        const run_result run = child.wait();
        EXPECT_EQ(run.exit_code, c.exit_code) << describe_end(run);
        if (c.fd != 1) {
            EXPECT_TRUE(run.out.starts_with(banner + target_prompt)) << run.out;
        }
        if (c.exit_code == 0) {
            expect_ten_prime_results(folder);
        } else {
            folder.expect_old_results_only(c.limit_size ? std::vector<std::string>{"wrapped.sh"} : std::vector<std::string>{});
        }
    }
}

// --- A console that cannot be written -----------------------------------------------------

// The results are the run's product: they are put in place, and then the
// failed console turns the status into 2 with one line on standard error.
TEST(BrokenConsole, ResultsStayAndTheRunEndsWithStatusTwo)
{
    const std::string broken_pipe = "Chyba: nepodarilo sa zapisat na standardny vystup: Broken pipe\n";
    {
        SCOPED_TRACE("reader gone before the run");
        folder_with_old_results folder;
        running_program child(folder.path(), "10\n", workers(1), /*keep_stdin_open=*/true);
        ASSERT_TRUE(child.read_stdout_until(percent_prompt)) << child.stdout_so_far();
        child.close_stdout();
        child.feed_stdin("100\n");
        const run_result run = child.wait();
        EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
        EXPECT_EQ(run.err, broken_pipe);
        expect_ten_prime_results(folder);
    }
    {
        SCOPED_TRACE("reader gone while sieving");
        folder_with_old_results folder;
        // 10^8 primes on one worker: the sieving goes on for most of a
        // second after the first progress line, so the reader is surely gone
        // before the report.
        running_program child(folder.path(), "100000000\n100\n", workers(1));
        ASSERT_TRUE(child.read_stdout_until(progress_text)) << child.stdout_so_far();
        child.close_stdout();
        const run_result run = child.wait();
        EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
        EXPECT_EQ(run.err, broken_pipe);
        EXPECT_EQ(folder.folder.entries(), result_files);
        EXPECT_TRUE(is_complete_prime_file_at(folder.path() / "tmp.bin", 100000000, 2038074743));
    }
    {
        SCOPED_TRACE("full device");
        folder_with_old_results folder;
        const fs::path program = wrapped_program(folder.path(), "", " >/dev/full");
        running_program child(folder.path(), "10\n100\n", workers(1), false, program);
        const run_result run = child.wait();
        EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
        EXPECT_EQ(run.err, "Chyba: nepodarilo sa zapisat na standardny vystup: No space left on device\n");
        expect_ten_prime_results(folder, {"wrapped.sh"});
    }
}

// --- Thread counts from the environment -------------------------------------------------------

// The CPUs this process may run on: what libgomp takes as the thread
// maximum when OMP_NUM_THREADS is unusable.
int usable_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
}

std::string allocation_line(long long workers, long long threads, int percent)
{
    return "\nAlokujem " + std::to_string(workers) + " z " + std::to_string(threads) + " jadier CPU (zvolenych " +
           std::to_string(percent) + "% vykonu)...\n";
}

// What libgomp 12 makes of OMP_NUM_THREADS, as omp_get_max_threads() returns
// it: 0 is refused with its own English warning (the CPU count is used), and
// numbers beyond 32 bits are cut to their low 32 bits, 3000000000 to
// 3000000000 - 2^32. OMP_THREAD_LIMIT caps the workers, while the maximum
// shown stays the runtime's.
TEST(ThreadCounts, TheAllocationLineTellsTheTruthOrTheRunFailsCleanly)
{
    struct thread_case {
        const char* num_threads;
        std::optional<const char*> thread_limit;
        int percent;
        std::string expected_line;  // the allocation line, or the failure on standard error
        int exit_code;
    };
    const int cpus = usable_cpus();
    const std::vector<thread_case> cases = {
        {"0", std::nullopt, 1, allocation_line((cpus + 99) / 100, cpus, 1), 0},
        {"1000", std::nullopt, 100, allocation_line(1000, 1000, 100), 0},
        {"8", "1", 100, allocation_line(1, 8, 100), 0},
        {"8", "3", 50, allocation_line(3, 8, 50), 0},
        {"1001", std::nullopt, 100, "Chyba: 1001 vlakien je viac, nez tento program spusti (najviac 1000).\n", EXIT_RUN_FAILED},
        {"2147483647", std::nullopt, 100, "Chyba: 2147483647 vlakien je viac, nez tento program spusti (najviac 1000).\n",
         EXIT_RUN_FAILED},
        {"2147483647", std::nullopt, 1, "Chyba: 21474837 vlakien je viac, nez tento program spusti (najviac 1000).\n",
         EXIT_RUN_FAILED},
        {"3000000000", std::nullopt, 100, "Chyba: OpenMP hlasi neplatny najvacsi pocet vlakien: " +
                                              std::to_string(3000000000LL - 4294967296LL) + ".\n",
         EXIT_RUN_FAILED},
    };
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    for (const thread_case& c : cases) {
        SCOPED_TRACE(std::string(c.num_threads) + " threads at " + std::to_string(c.percent) + " %");
        if (std::string(c.num_threads) == "1000" && files.rlim_cur < 1024) {
            std::printf("skipped: 1000 workers need 1000 open files\n");
            continue;
        }
        folder_with_old_results folder;
        env_overrides env = workers(1);
        env["OMP_NUM_THREADS"] = c.num_threads;
        if (c.thread_limit) env["OMP_THREAD_LIMIT"] = *c.thread_limit;
        const run_result run = run_program(folder.path(), "10\n" + std::to_string(c.percent) + "\n", env);
        EXPECT_EQ(run.exit_code, c.exit_code) << describe_end(run);
        if (c.exit_code == 0) {
            EXPECT_TRUE(run.out.starts_with(banner + target_prompt + percent_prompt + c.expected_line)) << run.out;
            EXPECT_EQ(folder.folder.entries(), result_files);
            EXPECT_EQ(read_file_bytes(folder.path() / "tmp.bin"), ten_primes);
        } else {
            EXPECT_EQ(run.out, banner + target_prompt + percent_prompt);
            EXPECT_EQ(run.err, c.expected_line);
            folder.expect_old_results_only();
        }
        // Only the runtime's own warning about 0 may precede.
        if (std::string(c.num_threads) == "0") {
            EXPECT_NE(run.err.find("OMP_NUM_THREADS"), std::string::npos) << run.err;
        }
    }
}

// Under a 100 MB address-space limit with 32 MB thread stacks, libgomp cannot
// start fifteen workers: it prints its own English line and calls exit(1).
// The run still removes its temporaries and ends with status 2 and its own
// line. (A sanitizer reserves far more address space than the limit.)
TEST(ThreadCreation, FailingStillRemovesTheTemporariesAndEndsWithStatusTwo)
{
#ifdef PRVOSITO_SANITIZED
    GTEST_SKIP() << "an address-space limit cannot work under a sanitizer";
#endif
    folder_with_old_results folder;
    const fs::path program = wrapped_program(folder.path(), "ulimit -v 100000 || exit 99");
    env_overrides env = workers(15);
    env["OMP_STACKSIZE"] = "32M";
    running_program child(folder.path(), "1000000\n100\n", env, false, program);
    const run_result run = child.wait();
    EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
    EXPECT_NE(run.err.find("libgomp: Thread creation failed"), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.ends_with("Chyba: OpenMP ukoncilo vypocet (napriklad sa nepodarilo spustit vlakno).\n")) << run.err;
    EXPECT_NE(run.out.find(allocation_line(15, 15, 100)), std::string::npos) << run.out;
    folder.expect_old_results_only({"wrapped.sh"});
}

// --- Signals at any moment ----------------------------------------------------------------------

// SIGINT, SIGTERM and SIGHUP at random moments of a short run (10^6 primes,
// fifteen workers): before the handler exists, during the dialogue, while
// the staging file is created, while sieving or publishing, or
// after the end. Every trial must end by that signal (or with 0 when the run
// was done first), with the earlier pair of results or the new complete pair,
// and nothing else in the folder.
TEST(SignalStorm, NoMomentLeavesATemporaryOrAMixedPair)
{
    const std::string input = "1000000\n100\n";
    // One undisturbed run sets the span the signals are spread over, so a
    // slow (sanitizer) build is covered the same way as a fast one.
    std::chrono::steady_clock::duration span{};
    {
        temp_folder folder;
        const auto start = std::chrono::steady_clock::now();
        const run_result run = run_program(folder.path(), input, workers(15));
        span = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(run.exit_code, 0) << describe_end(run);
    }
    std::mt19937 random(20261218);
    std::uniform_int_distribution<long long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(span).count() * 11 / 10);
    constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP};
    constexpr int TRIALS = 48;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    int trials = 0, kept_old = 0, finished = 0;
    for (int trial = 0; trial < TRIALS && std::chrono::steady_clock::now() < deadline; ++trial, ++trials) {
        const int signal_number = signals[trial % 3];
        const std::chrono::microseconds delay(moment(random));
        SCOPED_TRACE("trial " + std::to_string(trial) + ": signal " + std::to_string(signal_number) + " after " +
                     std::to_string(delay.count()) + " us");
        folder_with_old_results folder;
        running_program child(folder.path(), input, workers(15));
        std::this_thread::sleep_for(delay);
        child.send_signal(signal_number);
        const run_result run = child.wait();
        const bool by_signal = run.term_signal == signal_number;
        ASSERT_TRUE(by_signal || run.exit_code == 0) << describe_end(run);
        ASSERT_EQ(folder.folder.entries(), result_files);
        if (by_signal && folder.has_old_results()) {
            ++kept_old;
            continue;
        }
        if (run.exit_code == 0) ++finished;
        EXPECT_TRUE(is_complete_prime_file(read_file_bytes(folder.path() / "tmp.bin"), 1000000, 15485863));
        EXPECT_TRUE(read_file_bytes(folder.path() / "statistika_medzier.txt").starts_with("Medzera;Pocet_vyskytov\n2;"));
    }
    // How the moments fell, for the log: a storm that always hit the same
    // stage would say little.
    std::printf("signal storm: %d trials, %d interrupted with the earlier results kept, %d finished first\n", trials,
                kept_old, finished);
}

}  // namespace
}  // namespace prvosito_test
