// End-to-end runs interrupted by SIGINT, SIGTERM and SIGHUP at random
// moments: no moment leaves a temporary or a mixed pair.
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

// --- Signals at any moment ----------------------------------------------------------------------

// SIGINT, SIGTERM, SIGHUP and SIGUSR1 at random moments of a short run
// (10^6 primes, fifteen workers): before the handler exists, during the
// dialogue, while the staging file is created, while sieving or
// publishing, or after the end. Every trial must end by that signal (or
// with 0 when the run was done first), with the earlier pair of results or
// the new complete pair, and nothing else in the folder but, once the
// journal is saved, the staging file and its journal, said on standard
// error, from which `--pokracuj` then makes the complete new pair.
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
    constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};
    constexpr int TRIALS = 48;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    int trials = 0, kept_old = 0, finished = 0, resumed = 0;
    for (int trial = 0; trial < TRIALS && std::chrono::steady_clock::now() < deadline; ++trial, ++trials) {
        const int signal_number = signals[trial % 4];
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
        if (folder.folder.entries().size() == 4) {
            EXPECT_EQ(run.err, "Vypocet mozno dokoncit: prvosito --pokracuj\n");
            EXPECT_TRUE(folder.has_old_results());
            const std::vector<std::string> left = folder.folder.entries();
            EXPECT_TRUE(left[2].ends_with(".part") && left[3].ends_with(".zurnal")) << left[2] << " " << left[3];
            const run_result continued = run_program(folder.path(), "", workers(4), {"--pokracuj"});
            ASSERT_EQ(continued.exit_code, 0) << describe_end(continued);
            ++resumed;
        }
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
    std::printf("signal storm: %d trials, %d interrupted with the earlier results kept, %d continued, %d finished first\n",
                trials, kept_old, resumed, finished);
}

// A run whose standard output is no terminal (a pipe here, a log file
// alike), ended by a signal while it sieves, has said every line so far:
// the dialogue and the allocation line are there, not lost in a buffer.
TEST(SignalEndsARun, TheLinesSaidSoFarAreInItsOutput)
{
    const long first_write = call_number(ten_prime_run_calls(), "pwrite", 0, true);
    ASSERT_GT(first_write, 0);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(signal_number));
        folder_with_old_results folder;
        const fs::path paused = folder.path() / "calls.log.paused";
        running_program child(folder.path(), "10000000\n100\n",
                              with_faults(1, folder.path() / "calls.log", {std::to_string(first_write), "pause"}));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(paused) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(fs::exists(paused));
        child.send_signal(signal_number);
        // A sanitizer's runtime holds a signal until the thread next calls
        // the C library, which the paused call does only once it goes on.
        fs::remove(paused);
        const run_result run = child.wait();
        EXPECT_EQ(run.term_signal, signal_number) << describe_end(run);
        // Worker 0's progress line may follow: it is drawn as the sieve goes.
        const std::string said = banner + target_prompt + percent_prompt + "\n" + allocation_text(1, 1, 100);
        EXPECT_EQ(run.out.substr(0, said.size()), said);
        EXPECT_TRUE(folder.has_old_results());
    }
}

}  // namespace
}  // namespace prvosito_test
