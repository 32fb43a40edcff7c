// End-to-end runs of the publication: every combination of refused
// renames, result names that cannot be replaced, a run killed between the
// renames, a file system without hard links, and the exit that does not
// wait for the earlier result to be freed. Each leaves one whole pair.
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

// --- Publishing the pair ------------------------------------------------------------------

// A run of 10 primes, then a run refused for disk space, which settles what
// the first left before it refuses; then the folder must hold a whole pair,
// the new one when `settled_to_new`, and nothing else.
void expect_settled_by_the_next_run(const folder_with_old_results& folder, bool settled_to_new,
                                    std::vector<std::string> also_left = {})
{
    const run_result next = run_program(folder.path(), "25000000000000000\n100\n", workers(1));
    EXPECT_EQ(next.exit_code, EXIT_RUN_FAILED) << describe_end(next);
    EXPECT_TRUE(next.err.starts_with("Chyba: nedostatok miesta na disku")) << next.err;
    if (settled_to_new) {
        expect_ten_prime_results(folder, also_left);
    } else {
        folder.expect_old_results_only(also_left);
    }
}

// The seam: the fault library refuses the renames named, first the one of
// tmp.bin, then the one of the statistics, then the renames of the rollback
// (tmp.bin back to its staging name, and the earlier tmp.bin back to its own).
TEST(Publication, EveryCombinationOfRefusedRenamesLeavesAWholePair)
{
    const std::vector<std::string> calls = ten_prime_run_calls();
    const long first = call_number(calls, "rename tmp.bin");
    const long second = call_number(calls, "rename statistika_medzier.txt");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, first);
    const std::string tmp_bin_refused = "Chyba: nepodarilo sa zapisat subor tmp.bin: Input/output error\n";
    const std::string statistics_refused = "Chyba: nepodarilo sa zapisat subor statistika_medzier.txt: Input/output error\n";
    struct rename_case {
        const char* what;
        fault_settings faults;
        const std::string& message;
        bool left_for_the_next_run;  // the rollback was refused too: the next run settles the pair
    };
    const std::vector<rename_case> cases = {
        {"tmp.bin refused", {std::to_string(first)}, tmp_bin_refused, false},
        {"every rename from tmp.bin's on refused", {"", "eio", "rename ", first - 1}, tmp_bin_refused, false},
        {"the statistics refused", {std::to_string(second)}, statistics_refused, false},
        {"the statistics and tmp.bin's way back refused", {std::to_string(second), "eio", "rename tmp.bin.", second},
         statistics_refused, true},
        {"the statistics and the earlier tmp.bin's way back refused",
         {std::to_string(second), "eio", "rename tmp.bin", second}, statistics_refused, true},
        {"every rename from the statistics' on refused", {"", "eio", "rename ", second - 1}, statistics_refused, true},
    };
    for (const rename_case& c : cases) {
        SCOPED_TRACE(c.what);
        folder_with_old_results folder;
        const fs::path log = folder.path() / "calls.log";
        const run_result run = run_program(folder.path(), "10\n100\n", with_faults(1, log, c.faults));
        EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out.find("HOTOVO"), std::string::npos);
        if (!c.left_for_the_next_run) {
            folder.expect_old_results_only({"calls.log"});
            continue;
        }
        expect_settled_by_the_next_run(folder, true, {"calls.log"});
    }
    {
        SCOPED_TRACE("no earlier pair, the statistics refused");
        temp_folder folder;
        const run_result run = run_program(folder.path(), "10\n100\n", with_faults(1, folder.path() / "calls.log",
                                                                                    {std::to_string(second)}));
        EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
        EXPECT_EQ(run.err, statistics_refused);
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"calls.log"});
    }
}

// Real causes: the statistics name taken by a folder, made immutable, or
// bind-mounted (as container volumes are), from before the run, or made
// while the run is held by the fault library right before the publication's
// own check, or right before the second rename.
TEST(Publication, AStatisticsNameThatCannotBeReplacedLeavesTheEarlierPair)
{
    struct cause_case {
        const char* what;
        bool (*apply)(const fs::path& folder);  // false: not possible here
        void (*undo)(const fs::path& folder);
        const char* reason;
    };
    const std::vector<cause_case> causes = {
        {"a folder",
         [](const fs::path& f) {
             fs::remove(f / "statistika_medzier.txt");
             fs::create_directory(f / "statistika_medzier.txt");
             return true;
         },
         [](const fs::path&) {}, "Is a directory"},
        {"immutable",
         [](const fs::path& f) {
             return std::system(("chattr +i '" + (f / "statistika_medzier.txt").string() + "' 2>/dev/null").c_str()) == 0;
         },
         [](const fs::path& f) { (void)std::system(("chattr -i '" + (f / "statistika_medzier.txt").string() + "'").c_str()); },
         "Operation not permitted"},
        {"a bind mount",
         [](const fs::path& f) {
             write_file(f / "volume.txt", old_result);
             return ::mount((f / "volume.txt").c_str(), (f / "statistika_medzier.txt").c_str(), nullptr, MS_BIND,
                            nullptr) == 0;
         },
         [](const fs::path& f) { ::umount((f / "statistika_medzier.txt").c_str()); }, "Device or resource busy"},
    };
    const std::vector<std::string> calls = ten_prime_run_calls();
    const long checked = call_number(calls, "statx tmp.bin", call_number(calls, "statx tmp.bin"));
    const long second = call_number(calls, "rename statistika_medzier.txt");
    ASSERT_GT(checked, 0);
    ASSERT_GT(second, checked);
    const std::vector<std::pair<std::string, long>> moments = {
        {"before the run", 0}, {"before the publication's check", checked}, {"before the second rename", second}};
    for (const auto& [moment, at] : moments) {
        for (const cause_case& c : causes) {
            SCOPED_TRACE(std::string(c.what) + ", " + moment);
            folder_with_old_results folder;
            const fs::path log = folder.path() / "calls.log";
            const fs::path paused = folder.path() / "calls.log.paused";
            bool applied = at != 0 || c.apply(folder.path());
            {
                running_program child(folder.path(), "10\n100\n",
                                      at == 0 ? workers(1) : with_faults(1, log, {std::to_string(at), "pause"}));
                if (at != 0) {
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                    while (!fs::exists(paused) && std::chrono::steady_clock::now() < deadline) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    applied = fs::exists(paused) && c.apply(folder.path());
                    fs::remove(paused);
                }
                const run_result run = child.wait();
                if (applied) {
                    EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
                    EXPECT_EQ(run.err, std::string("Chyba: nepodarilo sa zapisat subor statistika_medzier.txt: ") +
                                           c.reason + "\n");
                }
            }
            if (!applied) {
                std::printf("skipped: %s cannot be made here\n", c.what);
                c.undo(folder.path());
                continue;
            }
            EXPECT_EQ(read_file_bytes(folder.path() / "tmp.bin"), old_result);
            if (!fs::is_directory(folder.path() / "statistika_medzier.txt")) {
                EXPECT_EQ(read_file_bytes(folder.path() / "statistika_medzier.txt"), old_result);
            }
            c.undo(folder.path());
            std::vector<std::string> expected = result_files;
            for (const char* extra : {"volume.txt", "calls.log"}) {
                if (fs::exists(folder.path() / extra)) expected.push_back(extra);
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(folder.folder.entries(), expected);
        }
    }
}

// SIGKILL (or a power cut) between the two renames: the new tmp.bin sits
// beside the earlier statistics, with the complete statistics under their
// marker name and the earlier tmp.bin under its second name. The next run
// puts the new pair in place before anything else.
TEST(Publication, ARunKilledBetweenTheRenamesIsFinishedByTheNext)
{
    const std::vector<std::string> calls = ten_prime_run_calls();
    const long second = call_number(calls, "rename statistika_medzier.txt");
    ASSERT_GT(second, 0);
    folder_with_old_results folder;
    const run_result killed =
        run_program(folder.path(), "10\n100\n", with_faults(1, folder.path() / "calls.log", {std::to_string(second), "kill"}));
    ASSERT_EQ(killed.term_signal, SIGKILL) << describe_end(killed);
    EXPECT_EQ(read_file_bytes(folder.path() / "tmp.bin"), ten_primes);
    EXPECT_EQ(read_file_bytes(folder.path() / "statistika_medzier.txt"), old_result);
    std::vector<std::string> marker, earlier;
    for (const std::string& name : folder.folder.entries()) {
        if (name.starts_with("statistika_medzier.txt.") && name.ends_with(".done")) marker.push_back(name);
        if (name.starts_with("tmp.bin.") && name.ends_with(".old")) earlier.push_back(name);
    }
    ASSERT_EQ(marker.size(), 1u);
    ASSERT_EQ(earlier.size(), 1u);
    EXPECT_EQ(read_file_bytes(folder.path() / marker[0]), ten_primes_one_worker_stats);
    EXPECT_EQ(read_file_bytes(folder.path() / earlier[0]), old_result);
    expect_settled_by_the_next_run(folder, true, {"calls.log"});
}

// A file system without hard links (FAT, say) refuses the earlier tmp.bin's
// second name with EPERM: the earlier tmp.bin is moved to that name
// instead, and the pair still holds, whether the publication succeeds, has
// its second rename refused, or is killed between the renames.
TEST(Publication, WithoutHardLinksThePairStillHolds)
{
    const fault_settings no_links{"", "eio", "link tmp.bin.", 0, "eperm"};
    const std::vector<std::string> calls = ten_prime_run_calls(no_links);
    const long second = call_number(calls, "rename statistika_medzier.txt");
    ASSERT_GT(second, 0);
    struct no_link_case {
        const char* what;
        std::string at;
        std::string kind;
    };
    for (const no_link_case& c : {no_link_case{"published", "", "eio"},
                                  no_link_case{"the statistics refused", std::to_string(second), "eio"},
                                  no_link_case{"killed between the renames", std::to_string(second), "kill"}}) {
        SCOPED_TRACE(c.what);
        folder_with_old_results folder;
        fault_settings faults = no_links;
        faults.at = c.at;
        faults.kind = c.kind;
        const run_result run = run_program(folder.path(), "10\n100\n", with_faults(1, folder.path() / "calls.log", faults));
        if (c.at.empty()) {
            EXPECT_EQ(run.exit_code, 0) << describe_end(run);
            expect_ten_prime_results(folder, {"calls.log"});
        } else if (c.kind == "eio") {
            EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
            EXPECT_EQ(run.err, "Chyba: nepodarilo sa zapisat subor statistika_medzier.txt: Input/output error\n");
            folder.expect_old_results_only({"calls.log"});
        } else {
            EXPECT_EQ(run.term_signal, SIGKILL) << describe_end(run);
            EXPECT_FALSE(fs::exists(folder.path() / "statistika_medzier.txt") &&
                         read_file_bytes(folder.path() / "statistika_medzier.txt") == ten_primes_one_worker_stats);
            expect_settled_by_the_next_run(folder, true, {"calls.log"});
        }
    }
}

// The process that holds `path_start`...`.old (deleted)` open, or 0.
pid_t holder_of_deleted(const std::string& path_start)
{
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fd_error;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_error)) {
            std::error_code link_error;
            const std::string target = fs::read_symlink(fd.path(), link_error).string();
            if (target.starts_with(path_start) && target.ends_with(".old (deleted)")) return std::stoi(pid);
        }
    }
    return 0;
}

std::uint64_t free_bytes(const fs::path& folder)
{
    return fs::space(folder).available;
}

// Freeing an earlier tmp.bin of gigabytes takes seconds, and the process
// that drops its last reference pays for them, even in its exit, which the
// shell waits for. The run hands that to a process of its own: here the
// fault library holds that process right before it lets go, and the run
// still ends after Enter, its pair in place and the earlier name gone.
// Released, or killed, the holder frees the earlier file's blocks (on a
// tmpfs, whose free space is exact) and leaves nothing behind.
TEST(Publication, TheExitDoesNotWaitForTheEarlierResultToBeFreed)
{
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the holder killed" : "the holder let go");
        temp_folder folder;
        const fs::path mount_point = folder.path() / "small";
        fs::create_directory(mount_point);
        if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=8m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
        const std::string earlier(2 << 20, '\x07');
        write_file(mount_point / "tmp.bin", earlier);
        write_file(mount_point / "statistika_medzier.txt", old_result);
        const fs::path log = folder.path() / "calls.log";
        const fs::path paused = folder.path() / "calls.log.paused";
        fault_settings faults;
        faults.child_match = "close ";
        faults.child_kind = "pause";
        const run_result run = run_program(mount_point, "10\n100\n\n", with_faults(1, log, faults));
        // The holder may reach its last call after the run has ended.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(paused) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const bool held = fs::exists(paused);
        const pid_t holder = held ? holder_of_deleted((mount_point / "tmp.bin.").string()) : 0;
        const std::uint64_t free_while_held = free_bytes(mount_point);
        if (holder > 0 && killed) ::kill(holder, SIGKILL);
        fs::remove(paused);
        while (free_bytes(mount_point) < free_while_held + earlier.size() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::uint64_t free_after = free_bytes(mount_point);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(mount_point)) left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        const bool new_primes = read_file_bytes(mount_point / "tmp.bin") == ten_primes;
        ::umount2(mount_point.c_str(), MNT_DETACH);
        EXPECT_EQ(run.exit_code, 0) << describe_end(run);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out.ends_with(exit_pause)) << run.out;
        ASSERT_TRUE(held) << "no process of the run held the earlier tmp.bin";
        EXPECT_GT(holder, 0);
        EXPECT_GE(free_after, free_while_held + earlier.size());
        EXPECT_EQ(left, result_files);
        EXPECT_TRUE(new_primes);
    }
}

}  // namespace
}  // namespace prvosito_test
