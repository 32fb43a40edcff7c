// End-to-end runs in a folder that killed runs left files in: theirs go,
// look-alikes stay, and a run killed while it sieves is cleaned up by the
// next.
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

// --- Files left by killed runs --------------------------------------------------------

// Worker and staging files of any number are a killed run's once the folder
// is locked; names that only look like them belong to someone else.
const std::vector<std::string> stale_names = {"tmp_thread_0.bin", "tmp_thread_3.bin", "tmp_thread_123456.bin",
                                              "tmp.bin.4194305.part", "statistika_medzier.txt.4194305.part",
                                              "tmp.bin.1.part", "tmp.bin.4194306.zurnal",
                                              "tmp.bin.4194305.zurnal.new"};
const std::vector<std::string> look_alike_names = {
    "tmp_thread_x.bin", "tmp_thread_.bin",  "tmp_thread_1.bin.bak",      "tmp_thread_-1.bin",
    "tmp.bin.part",     "tmp.bin..part",    "tmp.bin.12.part.old",        "tmp.bin.1x.part",
    "xtmp_thread_1.bin", "TMP_THREAD_1.BIN", "statistika_medzier.txt.part", "statistika_medzier.txt.7.parts",
    "tmp.bin.zurnal",   "tmp.bin.7x.zurnal", "tmp.bin.7.zurnal.old"};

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
// prime file and its journal, which the next run of another target replaces.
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
    EXPECT_EQ(folder.folder.entries().size(), 4u);  // the old pair, the staging file and its journal
    // Another target replaces the killed run's work, and says so.
    const run_result next = run_program(folder.path(), "10\n100\n\n", workers(1));
    EXPECT_EQ(next.exit_code, 0) << describe_end(next);
    EXPECT_TRUE(next.err.starts_with("Pozor: novy beh nahradza preruseny vypocet (hotovych ")) << next.err;
    EXPECT_EQ(std::count(next.err.begin(), next.err.end(), '\n'), 1) << next.err;
    expect_ten_prime_results(folder);
}

}  // namespace
}  // namespace prvosito_test
