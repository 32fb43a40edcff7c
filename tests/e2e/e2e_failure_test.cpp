// End-to-end runs that provoke real faults: files that cannot be created,
// writes the operating system refuses, a disk too small, interruptions, and
// links planted under the program's own temporary names. Each checks the
// exit status, the message on standard error, and that the folder is left
// with no temporaries and an earlier result untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

#include "e2e_support.hpp"
#include "program_runner.hpp"

namespace prvosito_test {
namespace {

namespace fs = std::filesystem;

// The program started through /bin/sh with a file-size limit of `kib` KiB,
// and SIGXFSZ ignored by the shell when `shell_ignores_sigxfsz`. Either way
// a write past the limit must fail with EFBIG as on a full disk, instead of
// killing the process.
fs::path limited_program(const fs::path& folder, int kib, bool shell_ignores_sigxfsz)
{
    const fs::path script = folder / "limited.sh";
    write_file(script, "#!/bin/sh\nulimit -f " + std::to_string(kib * 2) + " 2>/dev/null || ulimit -f " +
                           std::to_string(kib) + (shell_ignores_sigxfsz ? "\ntrap '' XFSZ" : "") + "\nexec '" +
                           program_under_test().string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

TEST(RejectedTarget, AboveTheLimitOrBeyond64BitsIsRefusedWithTheLimit)
{
    for (const char* target : {"25000000000000001", "99999999999999999999", "123456789012345678901234567890"}) {
        SCOPED_TRACE(target);
        temp_folder folder;
        const run_result run = run_program(folder.path(), std::string(target) + "\n50\n", workers(4));
        EXPECT_EQ(run.exit_code, EXIT_REJECTED) << describe_end(run);
        EXPECT_EQ(run.err, "Prilis velky cielovy pocet. Najvacsi povoleny je 25000000000000000.\n");
        EXPECT_EQ(run.out, "--- MAXIMALNA PARALELIZACIA S KONTROLOU VYKONU ---\n"
                           "Zadaj cielovy pocet prvocisiel (napr. 1000000000): ");
        EXPECT_TRUE(folder.entries().empty());
    }
}

TEST(DiskSpace, ARunThatCannotFitIsRefusedBeforeAnythingIsWritten)
{
    folder_with_old_results folder;
    // The largest accepted target needs 200 PB for the result, 8 bytes a prime.
    const run_result run = run_program(folder.folder.path(), "25000000000000000\n100\n", workers(2));
    EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
    EXPECT_NE(run.err.find("Chyba: nedostatok miesta na disku: beh potrebuje 200000000.00 GB"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" GB, volnych je "), std::string::npos) << run.err;
    folder.expect_old_results_only();
}

TEST(DiskSpace, ASmallFileSystemRefusesATargetItCannotHold)
{
    temp_folder folder;
    const fs::path mount_point = folder.path() / "small";
    fs::create_directory(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    // 10^6 primes need 8 MB for tmp.bin and a few KB for the statistics.
    const run_result run = run_program(mount_point, "1000000\n100\n", workers(2));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(mount_point)) left.push_back(entry.path().filename().string());
    ::umount(mount_point.c_str());
    EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
    EXPECT_NE(run.err.find("nedostatok miesta na disku: beh potrebuje 0.01 GB, volnych je 0.00 GB"), std::string::npos)
        << run.err;
    EXPECT_TRUE(left.empty());
}

// The earlier tmp.bin stays until the new one is published, so its blocks
// are in use for the whole run; the refusal names it when deleting it would
// make the run fit, and only then.
TEST(DiskSpace, ARefusalSaysWhenTheEarlierResultTakesTheRoom)
{
    const std::string refusal_start = "Chyba: nedostatok miesta na disku: beh potrebuje 0.01 GB, volnych je 0.00 GB.";
    const std::string reason =
        " Miesto zabera predchadzajuci vysledok tmp.bin (0.01 GB), ktory zostava do konca behu; ak ho netreba, zmaz ho.";
    struct earlier_case {
        const char* what;
        const char* size;
        std::size_t earlier_bytes;
        bool second_link;  // deleting tmp.bin would then free nothing
        bool named;
    };
    // 10^6 primes need about 9 MB.
    for (const earlier_case c : {earlier_case{"an earlier result in the way", "size=12m", 8000000, false, true},
                                 earlier_case{"an earlier result with a second name", "size=12m", 8000000, true, false},
                                 earlier_case{"a small earlier result", "size=4m", 1000, false, false}}) {
        SCOPED_TRACE(c.what);
        temp_folder folder;
        const fs::path mount_point = folder.path() / "small";
        fs::create_directory(mount_point);
        if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, c.size) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
        const std::string earlier(c.earlier_bytes, '\x07');
        write_file(mount_point / "tmp.bin", earlier);
        write_file(mount_point / "statistika_medzier.txt", old_result);
        if (c.second_link) fs::create_hard_link(mount_point / "tmp.bin", mount_point / "kopia.bin");
        const run_result run = run_program(mount_point, "1000000\n100\n", workers(2));
        const bool earlier_intact = read_file_bytes(mount_point / "tmp.bin") == earlier &&
                                    read_file_bytes(mount_point / "statistika_medzier.txt") == old_result;
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(mount_point)) ++entries;
        ::umount(mount_point.c_str());
        EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
        EXPECT_EQ(run.err, refusal_start + (c.named ? reason : "") + "\n");
        EXPECT_TRUE(earlier_intact);
        EXPECT_EQ(entries, c.second_link ? 3u : 2u);
    }
}

// The workers write straight into the staging prime file, which has its
// full size from the start: no other file but its journal exists while
// they sieve, and a signal keeps both for a later run to continue.
TEST(StagingFile, IsTheOnlyTemporaryWhileTheWorkersSieve)
{
    folder_with_old_results folder;
    // One worker on 10^8 primes sieves for seconds after its first progress line.
    running_program child(folder.folder.path(), "100000000\n100\n", workers(1));
    ASSERT_TRUE(child.read_stdout_until("Spracovava sa... "));
    const std::vector<std::string> during = folder.folder.entries();
    std::uintmax_t staging_size = 0;
    for (const std::string& name : during) {
        if (name.starts_with("tmp.bin.") && name.ends_with(".part")) staging_size = fs::file_size(folder.path() / name);
    }
    child.send_signal(SIGTERM);
    const run_result run = child.wait();
    EXPECT_EQ(run.term_signal, SIGTERM) << describe_end(run);
    ASSERT_EQ(during.size(), 4u);
    EXPECT_EQ(during[0], "statistika_medzier.txt");
    EXPECT_EQ(during[1], "tmp.bin");
    EXPECT_TRUE(during[2].starts_with("tmp.bin.") && during[2].ends_with(".part")) << during[2];
    EXPECT_EQ(during[3], during[2].substr(0, during[2].size() - 5) + ".zurnal");
    EXPECT_EQ(staging_size, 800000000u);
    folder.expect_old_results_only({during[2], during[3]});
}

TEST(FileFailure, AResultNameTakenByAFolderFailsBeforeSieving)
{
    for (const char* taken : {"tmp.bin", "statistika_medzier.txt"}) {
        SCOPED_TRACE(taken);
        temp_folder folder;
        fs::create_directory(folder.path() / taken);
        const run_result run = run_program(folder.path(), "1000\n100\n", workers(3));
        EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
        EXPECT_EQ(run.err, std::string("Chyba: nepodarilo sa zapisat subor ") + taken + ": Is a directory\n");
        EXPECT_EQ(folder.entries(), std::vector<std::string>{taken});
    }
}

// A read-only file system refuses the staging file. unlink refuses a name
// there even when the folder does not hold it, so the line must name that
// one refusal and no file that never existed.
TEST(FileFailure, AReadOnlyFileSystemNamesOnlyTheFileThatCouldNotBeCreated)
{
    temp_folder folder;
    const fs::path mount_point = folder.path() / "readonly";
    fs::create_directory(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    write_file(mount_point / "tmp.bin", old_result);
    write_file(mount_point / "statistika_medzier.txt", old_result);
    const bool read_only = ::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    const run_result run = read_only ? run_program(mount_point, "1000\n100\n", workers(2)) : run_result{};
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(mount_point)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    const bool earlier_intact = read_file_bytes(mount_point / "tmp.bin") == old_result &&
                                read_file_bytes(mount_point / "statistika_medzier.txt") == old_result;
    ::umount(mount_point.c_str());
    if (!read_only) GTEST_SKIP() << "cannot make a tmpfs read-only here";
    EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
    EXPECT_TRUE(run.err.starts_with("Chyba: nepodarilo sa vytvorit subor tmp.bin.")) << run.err;
    EXPECT_TRUE(run.err.ends_with(".part: Read-only file system\n")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.find("odstranit"), std::string::npos) << run.err;
    EXPECT_EQ(left, result_files);
    EXPECT_TRUE(earlier_intact);
}

TEST(FileFailure, AFailedWriteLeavesNoTemporariesAndTheOldResult)
{
    struct limit_case {
        const char* what;
        int limit_kib;
        int worker_count;
        const char* message_start;
    };
    // For 10^6 primes tmp.bin is 8 MB, reserved in full before the workers
    // start: a limit below it fails the reservation, whatever the workers.
    for (const limit_case c : {limit_case{"one worker", 1024, 1, "Chyba: nepodarilo sa zapisat do suboru tmp.bin."},
                               limit_case{"eight workers", 4096, 8, "Chyba: nepodarilo sa zapisat do suboru tmp.bin."}}) {
      for (const bool shell_ignores : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + (shell_ignores ? ", SIGXFSZ ignored by the shell" : ", SIGXFSZ as inherited"));
        folder_with_old_results folder;
        const fs::path program = limited_program(folder.folder.path(), c.limit_kib, shell_ignores);
        running_program child(folder.folder.path(), "1000000\n100\n", workers(c.worker_count), false, program);
        const run_result run = child.wait();
        EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
        EXPECT_EQ(run.err.rfind(c.message_start, 0), 0u) << run.err;
        EXPECT_TRUE(run.err.ends_with(": File too large\n")) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        folder.expect_old_results_only({"limited.sh"});
      }
    }
}

// A signal while the workers sieve ends the run by that signal and keeps
// the staging file and its journal, saying so; --zahod then frees them and
// says how many bytes, and the earlier pair is as it was throughout.
TEST(Interrupt, ASignalKeepsTheResumablePairAndEndsByThatSignal)
{
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
        SCOPED_TRACE(signal_number);
        folder_with_old_results folder;
        // One worker on 10^8 primes sieves for seconds after its first progress line.
        running_program child(folder.folder.path(), "100000000\n100\n", workers(1));
        ASSERT_TRUE(child.read_stdout_until("Spracovava sa... "));
        child.send_signal(signal_number);
        const run_result run = child.wait();
        EXPECT_EQ(run.term_signal, signal_number) << describe_end(run);
        EXPECT_EQ(run.err, "Vypocet mozno dokoncit: prvosito --pokracuj\n");
        const std::vector<std::string> left = folder.folder.entries();
        ASSERT_EQ(left.size(), 4u);
        const std::uintmax_t bytes = fs::file_size(folder.path() / left[2]) + fs::file_size(folder.path() / left[3]);
        const run_result discard = run_command(folder.path(), program_under_test(), {"--zahod"});
        EXPECT_EQ(discard.exit_code, 0) << describe_end(discard);
        EXPECT_EQ(discard.out, "Zahodeny preruseny vypocet: zmazane " + left[2] + " a " + left[3] + ", uvolnenych " +
                                   std::to_string(bytes) + " bajtov.\n");
        folder.expect_old_results_only();
    }
}

TEST(PlantedLinks, AWorkerFileNameLinkedElsewhereDoesNotTouchTheOtherFile)
{
    const std::string victim_bytes = "somebody else's file";
    struct plant_case {
        const char* what;
        void (*plant)(const fs::path& victim, const fs::path& name);
    };
    for (const plant_case c : {plant_case{"symbolic", [](const fs::path& v, const fs::path& n) { fs::create_symlink(v, n); }},
                               plant_case{"hard", [](const fs::path& v, const fs::path& n) { fs::create_hard_link(v, n); }}}) {
        SCOPED_TRACE(c.what);
        temp_folder folder;
        const fs::path victim = folder.path() / "victim.txt";
        write_file(victim, victim_bytes);
        c.plant(victim, folder.path() / "tmp_thread_0.bin");
        const run_result run = run_program(folder.path(), "10\n100\n", workers(1));
        EXPECT_EQ(run.exit_code, 0) << describe_end(run);
        EXPECT_EQ(read_file_bytes(victim), victim_bytes);
        EXPECT_EQ(read_file_bytes(folder.path() / "tmp.bin").size(), 80u);
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"statistika_medzier.txt", "tmp.bin", "victim.txt"}));
    }
}

// Older versions left worker files under these names; they never reach the
// result, and they go.
TEST(StaleFiles, WorkerFilesOfAnOlderVersionStayOutOfTheResult)
{
    temp_folder folder;
    const std::string stale(64, '\x01');
    write_file(folder.path() / "tmp_thread_2.bin", stale);
    write_file(folder.path() / "tmp_thread_3.bin", stale);
    // Four workers asked for, two allowed by the runtime.
    env_overrides env = workers(4);
    env["OMP_THREAD_LIMIT"] = "2";
    const run_result run = run_program(folder.path(), "1000000\n100\n", env);
    ASSERT_EQ(run.exit_code, 0) << describe_end(run);
    EXPECT_NE(run.out.find("Posledne prvocislo (index 1000000): 15485863\n"), std::string::npos);
    EXPECT_EQ(fs::file_size(folder.path() / "tmp.bin"), 8000000u);
    // With the folder locked they can only be a killed run's, so they go.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"statistika_medzier.txt", "tmp.bin"}));
}

TEST(Progress, AOneNumberSliceShowsNoNan)
{
    temp_folder folder;
    // Bound 100 over 64 workers gives worker 0 the single number 3.
    const run_result run = run_program(folder.path(), "1\n100\n", workers(64));
    ASSERT_EQ(run.exit_code, 0) << describe_end(run);
    EXPECT_NE(run.out.find("\rVlakno 0 Progres: 0.0 % | Spracovava sa... \rVlakno 0 Progres: 100.0 %\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(read_file_bytes(folder.path() / "tmp.bin"), std::string("\x02\0\0\0\0\0\0\0", 8));
}

}  // namespace
}  // namespace prvosito_test
