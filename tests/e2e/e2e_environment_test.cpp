// End-to-end runs in odd environments: closed standard descriptors, a
// console that cannot be written, thread counts from the environment, and
// threads the system refuses.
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
#include <sys/mount.h>
#include <sys/resource.h>

#include "e2e_support.hpp"
#include "hostile_support.hpp"
#include "fault_shim_support.hpp"
#include "program_runner.hpp"

namespace prvosito_test {
namespace {

namespace fs = std::filesystem;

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
#ifdef PRVOSITO_THREAD_SANITIZED
        if (c.limit_size) {
            std::printf("skipped: %s\n", tsan_file_size_note);
            continue;
        }
#endif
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
// shown stays the runtime's. LLVM's libomp (the ThreadSanitizer build's
// runtime) reads 0 and numbers past 32 bits its own way and aborts on
// 2147483647 with an assertion of its own, so those cases are libgomp's alone.
TEST(ThreadCounts, TheAllocationLineTellsTheTruthOrTheRunFailsCleanly)
{
    struct thread_case {
        const char* num_threads;
        std::optional<const char*> thread_limit;
        int percent;
        std::string expected_line;  // the allocation line, or the failure on standard error
        int exit_code;
        bool libgomp_reading = false;  // the value as libgomp reads it
    };
    const int cpus = usable_cpus();
    const std::vector<thread_case> cases = {
        {"0", std::nullopt, 1, allocation_line((cpus + 99) / 100, cpus, 1), 0, true},
        {"1000", std::nullopt, 100, allocation_line(1000, 1000, 100), 0},
        {"8", "1", 100, allocation_line(1, 8, 100), 0},
        {"8", "3", 50, allocation_line(3, 8, 50), 0},
        {"1001", std::nullopt, 100, "Chyba: 1001 vlakien je viac, nez tento program spusti (najviac 1000).\n", EXIT_RUN_FAILED},
        {"2147483647", std::nullopt, 100, "Chyba: 2147483647 vlakien je viac, nez tento program spusti (najviac 1000).\n",
         EXIT_RUN_FAILED, true},
        {"2147483647", std::nullopt, 1, "Chyba: 21474837 vlakien je viac, nez tento program spusti (najviac 1000).\n",
         EXIT_RUN_FAILED, true},
        {"3000000000", std::nullopt, 100, "Chyba: OpenMP hlasi neplatny najvacsi pocet vlakien: " +
                                              std::to_string(3000000000LL - 4294967296LL) + ".\n",
         EXIT_RUN_FAILED, true},
    };
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    for (const thread_case& c : cases) {
        SCOPED_TRACE(std::string(c.num_threads) + " threads at " + std::to_string(c.percent) + " %");
        if (std::string(c.num_threads) == "1000" && files.rlim_cur < 1024) {
            std::printf("skipped: 1000 workers need 1000 open files\n");
            continue;
        }
#ifdef PRVOSITO_LLVM_OPENMP
        if (c.libgomp_reading) {
            std::printf("skipped: libomp reads OMP_NUM_THREADS=%s its own way\n", c.num_threads);
            continue;
        }
#endif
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

// A maximum of no active parallel levels makes libgomp run the region on
// one thread, whatever the run asked for. The allocation line stays as it
// is, standard error says what happened once the sieving is done, tmp.bin
// is the same, and the statistics count the gaps of the slices sieved: a
// run's with all four slices, or one worker's alone when the slices follow
// the workers that ran.
TEST(ThreadCounts, FewerWorkersThanTheLineSaysAreNamedOnStandardError)
{
    temp_folder reference, one_worker;
    ASSERT_EQ(run_program(reference.path(), "1000\n100\n", workers(4)).exit_code, 0);
    ASSERT_EQ(run_program(one_worker.path(), "1000\n100\n", workers(1)).exit_code, 0);
    folder_with_old_results folder;
    env_overrides env = workers(4);
    env["OMP_MAX_ACTIVE_LEVELS"] = "0";
    const run_result run = run_program(folder.path(), "1000\n100\n", env);
    EXPECT_EQ(run.exit_code, 0) << describe_end(run);
    EXPECT_TRUE(run.out.starts_with(banner + target_prompt + percent_prompt + allocation_line(4, 4, 100))) << run.out;
    EXPECT_NE(run.out.find("Posledne prvocislo (index 1000): 7919\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "Poznamka: OpenMP spustilo len 1 z 4 alokovanych vlakien (nastavenie OMP_MAX_ACTIVE_LEVELS=0); "
                       "vysledky su spravne, len vypocet pouzil menej jadier.\n");
    EXPECT_EQ(folder.folder.entries(), result_files);
    EXPECT_EQ(read_file_bytes(folder.path() / "tmp.bin"), read_file_bytes(reference.path() / "tmp.bin"));
    const std::string statistics = read_file_bytes(folder.path() / "statistika_medzier.txt");
    EXPECT_TRUE(statistics == read_file_bytes(reference.path() / "statistika_medzier.txt") ||
                statistics == read_file_bytes(one_worker.path() / "statistika_medzier.txt"))
        << statistics;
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

}  // namespace
}  // namespace prvosito_test
