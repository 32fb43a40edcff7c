// End-to-end runs that share a folder: a second run stops at once while
// the first holds the folder, and rejected input never waits for it.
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

// The first run is held by the fault library at its first write, while it
// sieves, for as long as the test needs, and then kept at its exit pause by
// its open input. It holds the folder until both its results are in place,
// and not during its exit pause. A second run meanwhile says so before its
// first question, whatever its input would have been.
TEST(OneRunPerFolder, ASecondRunStopsAtOnceUntilTheFirstHasItsResultsInPlace)
{
    const long first_write = call_number(ten_prime_run_calls(), "pwrite", 0, true);
    ASSERT_GT(first_write, 0);
    folder_with_old_results folder;
    const fs::path paused = folder.path() / "calls.log.paused";
    running_program first(folder.path(), "10000000\n100\n",
                          with_faults(1, folder.path() / "calls.log", {std::to_string(first_write), "pause"}),
                          /*keep_stdin_open=*/true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(paused) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(fs::exists(paused)) << first.stdout_so_far();
    const auto start_second = [&](const char* input) {
        SCOPED_TRACE(input);
        const run_result second = run_program(folder.path(), input, workers(1));
        EXPECT_EQ(second.exit_code, EXIT_RUN_FAILED) << describe_end(second);
        EXPECT_EQ(second.err, folder_taken);
        EXPECT_EQ(second.out, banner);
    };
    start_second("10000000\n100\n");  // the same answers
    start_second("10\n50\n");
    start_second("");  // no answers at all
    fs::remove(paused);

    ASSERT_TRUE(first.read_stdout_until(exit_pause)) << first.stdout_so_far();
    EXPECT_NE(first.stdout_so_far().find("Posledne prvocislo (index 10000000): 179424673\n"), std::string::npos);
    EXPECT_TRUE(is_complete_prime_file(read_file_bytes(folder.path() / "tmp.bin"), 10000000, 179424673));
    // While the first waits at its exit pause, a second run has the folder.
    const run_result second = run_program(folder.path(), "10\n100\n", workers(1));
    EXPECT_EQ(second.exit_code, 0) << describe_end(second);
    EXPECT_EQ(second.err, "");
    expect_ten_prime_results(folder, {"calls.log"});

    const run_result end = first.wait();
    EXPECT_EQ(end.exit_code, 0) << describe_end(end);
    EXPECT_EQ(end.err, "");
    expect_ten_prime_results(folder, {"calls.log"});
}

// A dialogue holds the folder from its first question: a job started in
// the folder while the dialogue waits at either question is refused before
// it touches anything, and the dialogue, once answered, runs to its end.
TEST(OneRunPerFolder, ADialogueWaitingAtItsQuestionsHoldsTheFolder)
{
    for (const std::string& first_answer : {std::string(), std::string("10\n")}) {
        SCOPED_TRACE("answered so far: '" + first_answer + "'");
        folder_with_old_results folder;
        running_program dialogue(folder.path(), first_answer, workers(1), /*keep_stdin_open=*/true);
        const std::string& waiting_at = first_answer.empty() ? target_prompt : percent_prompt;
        ASSERT_TRUE(dialogue.read_stdout_until(waiting_at)) << dialogue.stdout_so_far();
        const run_result job = run_program(folder.path(), "", workers(1), {"10", "100"});
        EXPECT_EQ(job.exit_code, EXIT_RUN_FAILED) << describe_end(job);
        EXPECT_EQ(job.err, folder_taken);
        EXPECT_EQ(job.out, "");
        EXPECT_TRUE(folder.has_old_results());
        dialogue.feed_stdin(first_answer.empty() ? "10\n100\n\n" : "100\n\n");
        const run_result end = dialogue.wait();
        EXPECT_EQ(end.exit_code, 0) << describe_end(end);
        expect_ten_prime_results(folder);
    }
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

}  // namespace
}  // namespace prvosito_test
