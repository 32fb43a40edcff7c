// The run's own housekeeping: which names count as a killed run's
// temporaries, that only those are removed, and that the folder lock keeps
// a second run out of the folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_files.hpp"
#include "temp_folder.hpp"

using namespace prvosito;

namespace {

struct name_case {
    const char* name;
    bool temporary;
};

const std::vector<name_case> name_cases = {
    {"tmp_thread_0.bin", true},
    {"tmp_thread_15.bin", true},
    {"tmp_thread_0007.bin", true},
    {"tmp.bin.12345.part", true},
    {"statistika_medzier.txt.4194305.part", true},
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
    {"", false},
};

TEST(RunTemporaryName, MatchesOnlyTheExactForms)
{
    for (const name_case& c : name_cases) EXPECT_EQ(is_run_temporary_name(c.name), c.temporary) << c.name;
}

TEST(RemoveStaleRunFiles, RemovesTheTemporariesAndNothingElse)
{
    temp_folder folder;
    std::set<std::string> kept;
    for (const name_case& c : name_cases) {
        if (*c.name == '\0') continue;
        write_values(c.name, {1});
        if (!c.temporary) kept.insert(c.name);
    }
    remove_stale_run_files();
    EXPECT_EQ(folder.entries(), kept);
}

TEST(FolderLock, IsRefusedWhileAnotherHolderHasIt)
{
    temp_folder folder;
    // Another open file description of the folder stands for the other run.
    const int other = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const std::optional<run_failure> refused = lock_current_folder();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "Chyba: v tomto priecinku prave bezi iny vypocet prvosita.");
    ::close(other);
    EXPECT_FALSE(lock_current_folder());
    EXPECT_TRUE(folder.entries().empty());
}

}  // namespace
