// The run's own housekeeping: which names count as a killed run's
// temporaries, that only those are removed, that a killed publication is
// settled from whatever step it reached, and that the folder lock keeps a
// second run out of the folder until it is released, and that a failed
// run whose temporaries stay says both on one line.
#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "disk_space.hpp"
#include "file_io.hpp"
#include "folder_lock.hpp"
#include "open_mpi_names.hpp"
#include "run_files.hpp"
#include "run_names.hpp"
#include "stale_files.hpp"
#include "working_folder.hpp"

using namespace prvosito;

namespace {

// A name a killed run left: one of the run's own temporaries, or what
// Open MPI's I/O put beside a killed prvosito-mpi job's staging file.
bool left_by_a_killed_run(std::string_view name)
{
    return is_run_temporary_name(name) || is_open_mpi_io_file(name);
}

struct name_case {
    const char* name;
    bool temporary;
};

const std::vector<name_case> name_cases = {
    {"tmp_thread_0.bin", true},
    {"tmp_thread_15.bin", true},
    {"tmp_thread_0007.bin", true},
    {"tmp.bin.12345.part", true},
    {"tmp.bin.12345.old", true},
    {"statistika_medzier.txt.4194305.part", true},
    {"statistika_medzier.txt.4194305.done", true},
    {"tmp.bin.12345.part.locktest.0", true},
    {"tmp.bin.12345.part.locktest.17", true},
    {"tmp.bin.12345.part.data.3", true},
    {"tmp.bin.12345.part.metadata.0", true},
    {"tmp.bin.2637.part-3026452481-2637.lock", true},
    {"tmp.bin.old", false},
    {"tmp.bin.1x.old", false},
    {"tmp.bin.12.old.part", false},
    {"statistika_medzier.txt.done", false},
    {"statistika_medzier.txt.7.done.bak", false},
    {"tmp.bin.7.done", false},
    {"statistika_medzier.txt.7.old", false},
    {"tmp_thread_.bin", false},
    {"tmp_thread_x.bin", false},
    {"tmp_thread_-1.bin", false},
    {"tmp_thread_1.bin.bak", false},
    {"tmp_thread_1.binx", false},
    {"xtmp_thread_1.bin", false},
    {"TMP_THREAD_1.BIN", false},
    {"tmp.bin", false},
    {"tmp.bin.part", false},
    {"tmp.bin..part", false},
    {"tmp.bin.1x.part", false},
    {"tmp.bin.12.part.old", false},
    {"statistika_medzier.txt", false},
    {"statistika_medzier.txt.part", false},
    {"statistika_medzier.txt.7.parts", false},
    {"tmp.bin.12345.part.locktest.", false},
    {"tmp.bin.12345.part.locktest.1x", false},
    {"tmp.bin.1x.part.locktest.0", false},
    {"tmp.bin.part.locktest.0", false},
    {"tmp.bin.12.old.locktest.0", false},
    {"statistika_medzier.txt.7.part.locktest.0", false},
    {"tmp.bin.12345.part.data.", false},
    {"tmp.bin.12345.part.data.3.bak", false},
    {"tmp.bin.12345.part.metadata", false},
    {"tmp.bin.12345.part.metadata.x", false},
    {"statistika_medzier.txt.7.part.data.0", false},
    {"tmp.bin.12345.part-1-2.lock.old", false},
    {"tmp.bin.12345.part-1.lock", false},
    {"tmp.bin.12345.part--2.lock", false},
    {"tmp.bin.12345.part-1-.lock", false},
    {"tmp.bin.12345.part-1-2-3.lock", false},
    {"tmp.bin.12345.part-x-2.lock", false},
    {"tmp.bin.part-1-2.lock", false},
    {"tmp.bin.12345.old-1-2.lock", false},
    {"tmp.bin.12345.part.part", false},
    {"", false},
};

TEST(RunTemporaryName, MatchesOnlyTheExactForms)
{
    for (const name_case& c : name_cases) EXPECT_EQ(left_by_a_killed_run(c.name), c.temporary) << c.name;
}

TEST(RemoveStaleRunFiles, RemovesTheTemporariesAndNothingElse)
{
    working_folder folder;
    std::set<std::string> kept;
    for (const name_case& c : name_cases) {
        if (*c.name == '\0') continue;
        write_values(c.name, {1});
        if (!c.temporary) kept.insert(c.name);
    }
    remove_stale_run_files();
    EXPECT_EQ(folder.entries(), kept);
}

// A publication killed at each of its steps, as the names on disk show it
// (tag 77). The next run must leave one whole pair and nothing else: the
// new one once the complete marker exists, the earlier one before.
TEST(RemoveStaleRunFiles, SettlesAKilledPublicationFromEveryStep)
{
    namespace fs = std::filesystem;
    const std::string part = "tmp.bin.77.part", old = "tmp.bin.77.old";
    const std::string statistics_part = "statistika_medzier.txt.77.part", done = "statistika_medzier.txt.77.done";
    struct step_case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // name, content
        bool earlier_linked;                                     // tmp.bin.77.old is a second name of tmp.bin
        bool new_pair;
    };
    const std::string primes = "tmp.bin", statistics = "statistika_medzier.txt";
    const std::vector<step_case> cases = {
        {"writing the statistics",
         {{primes, "earlier"}, {statistics, "earlier"}, {part, "new"}, {statistics_part, "ne"}}, false, false},
        {"marked complete, or rolled back but for the marker",
         {{primes, "earlier"}, {statistics, "earlier"}, {part, "new"}, {done, "new"}}, false, true},
        {"earlier result linked", {{primes, "earlier"}, {statistics, "earlier"}, {part, "new"}, {done, "new"}}, true, true},
        {"tmp.bin published", {{primes, "new"}, {statistics, "earlier"}, {done, "new"}, {old, "earlier"}}, false, true},
        {"tmp.bin published, no earlier result", {{primes, "new"}, {done, "new"}}, false, true},
        {"earlier result moved, no hard links", {{statistics, "earlier"}, {part, "new"}, {done, "new"}, {old, "earlier"}},
         false, true},
        {"rolled back", {{primes, "earlier"}, {statistics, "earlier"}, {part, "new"}}, false, false},
        {"published, earlier result not yet removed", {{primes, "new"}, {statistics, "new"}, {old, "earlier"}}, false, true},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.what);
        working_folder folder;
        for (const auto& [name, content] : c.files) std::ofstream(name, std::ios::binary) << content;
        if (c.earlier_linked) fs::create_hard_link("tmp.bin", old);
        EXPECT_FALSE(remove_stale_run_files());
        EXPECT_EQ(folder.entries(), (std::set<std::string>{"statistika_medzier.txt", "tmp.bin"}));
        const std::string expected = c.new_pair ? "new" : "earlier";
        EXPECT_EQ(read_text("tmp.bin"), expected);
        EXPECT_EQ(read_text("statistika_medzier.txt"), expected);
    }
}

// The statistics name taken by a folder when the next run tries to finish
// the publication, from each step a kill can leave: the earlier tmp.bin
// goes back (or stays), and the pair is whole.
TEST(RemoveStaleRunFiles, RollsBackAPublicationItCannotFinish)
{
    struct unfinished_case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // name, content
        bool earlier_linked;                                     // tmp.bin.77.old is a second name of tmp.bin
    };
    const std::vector<unfinished_case> cases = {
        {"marked complete", {{"tmp.bin", "earlier"}, {"tmp.bin.77.part", "new"}}, false},
        {"earlier result linked", {{"tmp.bin", "earlier"}, {"tmp.bin.77.part", "new"}}, true},
        {"earlier result moved, no hard links", {{"tmp.bin.77.old", "earlier"}, {"tmp.bin.77.part", "new"}}, false},
        {"tmp.bin published", {{"tmp.bin", "new"}, {"tmp.bin.77.old", "earlier"}}, false},
    };
    for (const unfinished_case& c : cases) {
        SCOPED_TRACE(c.what);
        working_folder folder;
        for (const auto& [name, content] : c.files) std::ofstream(name, std::ios::binary) << content;
        if (c.earlier_linked) std::filesystem::create_hard_link("tmp.bin", "tmp.bin.77.old");
        std::ofstream("statistika_medzier.txt.77.done", std::ios::binary) << "new";
        std::filesystem::create_directory("statistika_medzier.txt");
        EXPECT_FALSE(remove_stale_run_files());
        EXPECT_EQ(folder.entries(), (std::set<std::string>{"statistika_medzier.txt", "tmp.bin"}));
        EXPECT_EQ(read_text("tmp.bin"), "earlier");
    }
}

// The folder's size as far as the pre-check cares: only a tmp.bin whose
// deletion frees its blocks counts.
TEST(EarlierResultBytes, CountsOnlyWhatDeletingItWouldFree)
{
    working_folder folder;
    EXPECT_EQ(earlier_result_bytes(), 0u);
    write_values("tmp.bin", std::vector<std::int64_t>(100000, 7));
    EXPECT_GE(earlier_result_bytes(), 800000u);
    std::filesystem::create_hard_link("tmp.bin", "copy.bin");
    EXPECT_EQ(earlier_result_bytes(), 0u);
}

TEST(FolderLock, IsRefusedWhileAnotherHolderHasIt)
{
    working_folder folder;
    // Another open file description of the folder stands for the other run.
    const int other = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const std::optional<run_failure> refused = lock_current_folder();
    ASSERT_TRUE(refused);
    EXPECT_EQ(failure_line(*refused), "Chyba: v tomto priecinku prave bezi iny vypocet prvosita.");
    ::close(other);
    EXPECT_FALSE(lock_current_folder());
    // Taken again by its holder (the dialogue took it, the run takes it),
    // the lock holds on: a second lock of its own would refuse the first.
    EXPECT_FALSE(lock_current_folder());
    EXPECT_TRUE(folder.entries().empty());
    // Released, the folder is another's to take.
    const int next = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    EXPECT_NE(::flock(next, LOCK_EX | LOCK_NB), 0);
    unlock_current_folder();
    EXPECT_EQ(::flock(next, LOCK_EX | LOCK_NB), 0);
    ::close(next);
}

// A failed run and the temporary it could not remove: one "Chyba: " line,
// each part with its own system reason, said once; the texts are glibc's.
TEST(RunFailure, ReadsAsOneLineWithTheRemoval)
{
    const run_failure full = file_failure("nepodarilo sa zapisat do suboru", "tmp.bin.7.part", ENOSPC);
    const run_failure stays = file_failure("nepodarilo sa odstranit subor", "tmp.bin.7.part", EACCES);
    const run_failure plain{"OpenMP ukoncilo vypocet (napriklad sa nepodarilo spustit vlakno)."};
    struct composed_case {
        run_failure first;
        std::optional<run_failure> removal;
        const char* line;
    };
    const std::vector<composed_case> cases = {
        {full, std::nullopt, "Chyba: nepodarilo sa zapisat do suboru tmp.bin.7.part: No space left on device"},
        {full, stays,
         "Chyba: nepodarilo sa zapisat do suboru tmp.bin.7.part: No space left on device; "
         "nepodarilo sa odstranit subor tmp.bin.7.part: Permission denied"},
        {plain, stays,
         "Chyba: OpenMP ukoncilo vypocet (napriklad sa nepodarilo spustit vlakno).; "
         "nepodarilo sa odstranit subor tmp.bin.7.part: Permission denied"},
        // The removal that failed the run is not said twice.
        {stays, stays, "Chyba: nepodarilo sa odstranit subor tmp.bin.7.part: Permission denied"},
        // The same file for another reason is another failure.
        {file_failure("nepodarilo sa odstranit subor", "tmp.bin.7.part", EBUSY), stays,
         "Chyba: nepodarilo sa odstranit subor tmp.bin.7.part: Device or resource busy; "
         "nepodarilo sa odstranit subor tmp.bin.7.part: Permission denied"},
    };
    for (const composed_case& c : cases) {
        EXPECT_EQ(failure_line(with_removal_failure(c.first, c.removal)), c.line);
    }
}

TEST(RunFailure, SaysItsSystemReasonOnce)
{
    const std::string line = failure_line(file_failure("nepodarilo sa citat subor", "tmp.bin", EIO));
    EXPECT_EQ(line, "Chyba: nepodarilo sa citat subor tmp.bin: Input/output error");
    EXPECT_EQ(failure_line(run_failure{"subor tmp.bin sa pocas citania skratil."}),
              "Chyba: subor tmp.bin sa pocas citania skratil.");
}

}  // namespace
