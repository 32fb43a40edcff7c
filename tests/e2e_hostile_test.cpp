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
#include <sys/mount.h>
#include <sys/resource.h>

#include "e2e_support.hpp"
#include "fault_shim_support.hpp"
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

// --- Publishing the pair ------------------------------------------------------------------

// The file-system calls of a target-10 run on one worker replacing an
// earlier pair, as the fault library logs them, with `faults` that let the
// run succeed.
std::vector<std::string> ten_prime_run_calls(const fault_settings& faults = {})
{
    folder_with_old_results folder;
    const fs::path log = folder.path() / "calls.log";
    const run_result run = run_program(folder.path(), "10\n100\n", with_faults(1, log, faults));
    EXPECT_EQ(run.exit_code, 0) << describe_end(run);
    return logged_calls(log);
}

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

// --- Every removal checked ------------------------------------------------------------------

// The first temporary a run creates: the number of the call that creates
// it, and the start of its name that every run shares (the process id that
// follows "tmp.bin." differs).
struct first_temporary {
    long created = 0;
    std::string stem;
};

first_temporary first_temporary_of(const std::vector<std::string>& calls)
{
    for (std::size_t k = 0; k < calls.size(); ++k) {
        if (calls[k].starts_with("open tmp.bin.")) return {static_cast<long>(k) + 1, "tmp.bin."};
    }
    return {};
}

// A temporary that cannot be removed fails the run, and the next run
// removes it. Once the new pair is in place, though, the run has
// succeeded: the earlier tmp.bin's second name that stays is a warning.
TEST(Removal, ATemporaryThatCannotBeRemovedIsNamedAndTheNextRunRemovesIt)
{
    const std::vector<std::string> calls = ten_prime_run_calls();
    const long published = call_number(calls, "rename statistika_medzier.txt");
    const long first_write = call_number(calls, "pwrite", 0, true);
    ASSERT_GT(published, 0);
    ASSERT_GT(first_write, 0);
    struct removal_case {
        const char* what;
        fault_settings faults;
        int exit_code;
        std::string message_start;
        std::string message_end;
        bool new_results;
    };
    const std::vector<removal_case> cases = {
        {"the staging result of a failed run", {std::to_string(first_write), "eio", "unlink tmp.bin.", first_write},
         EXIT_RUN_FAILED, "Chyba: nepodarilo sa zapisat do suboru ", "; nepodarilo sa odstranit subor tmp.bin.", false},
        {"the earlier tmp.bin's second name, after the publication", {"", "eio", "unlink tmp.bin.", published}, 0,
         "Pozor: nepodarilo sa odstranit subor tmp.bin.",
         ".old (predchadzajuci tmp.bin, " + std::to_string(old_result.size()) +
             " bajtov): Input/output error. Vysledky su na mieste; subor odstrani dalsi beh v tomto priecinku.\n",
         true},
    };
    for (const removal_case& c : cases) {
        SCOPED_TRACE(c.what);
        folder_with_old_results folder;
        const run_result run = run_program(folder.path(), "10\n100\n", with_faults(1, folder.path() / "calls.log", c.faults));
        EXPECT_EQ(run.exit_code, c.exit_code) << describe_end(run);
        EXPECT_TRUE(run.err.starts_with(c.message_start)) << run.err;
        EXPECT_NE(run.err.find(c.message_end), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out.find("HOTOVO") != std::string::npos, c.new_results) << run.out;
        EXPECT_EQ(run.out.ends_with(exit_pause), c.new_results) << run.out;
        // The one name left over is the one the line names.
        std::vector<std::string> left;
        for (const std::string& name : folder.folder.entries()) {
            if (name != "calls.log" && name != "tmp.bin" && name != "statistika_medzier.txt") left.push_back(name);
        }
        ASSERT_EQ(left.size(), 1u);
        EXPECT_NE(run.err.find(left[0]), std::string::npos) << run.err;
        EXPECT_EQ(read_file_bytes(folder.path() / "tmp.bin"), c.new_results ? ten_primes : old_result);
        const run_result next = run_program(folder.path(), "10\n100\n", workers(1));
        EXPECT_EQ(next.exit_code, 0) << describe_end(next);
        expect_ten_prime_results(folder, {"calls.log"});
    }
}

// The signal handler names a temporary it cannot remove (without the
// system's reason, which it cannot look up safely) and still ends by the signal.
TEST(Removal, AnInterruptNamesATemporaryItCannotRemove)
{
    const first_temporary first = first_temporary_of(ten_prime_run_calls());
    ASSERT_GT(first.created, 0);
    folder_with_old_results folder;
    {
        running_program child(folder.path(), "100000000\n100\n",
                              with_faults(1, folder.path() / "calls.log", {"", "eio", "unlink " + first.stem, first.created}));
        ASSERT_TRUE(child.read_stdout_until(progress_text)) << child.stdout_so_far();
        child.send_signal(SIGTERM);
        const run_result run = child.wait();
        EXPECT_EQ(run.term_signal, SIGTERM) << describe_end(run);
        EXPECT_TRUE(run.err.starts_with("Chyba: nepodarilo sa odstranit subor " + first.stem)) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    std::vector<std::string> left;
    for (const std::string& name : folder.folder.entries()) {
        if (name != "calls.log" && name != "tmp.bin" && name != "statistika_medzier.txt") left.push_back(name);
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(first.stem)) << left[0];
    EXPECT_TRUE(folder.has_old_results());
    const run_result next = run_program(folder.path(), "10\n100\n", workers(1));
    EXPECT_EQ(next.exit_code, 0) << describe_end(next);
    expect_ten_prime_results(folder, {"calls.log"});
}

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
