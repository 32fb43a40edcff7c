/*
 * Checks the merging of per-worker gap files into one file of primes, and the text table of gap
 * counts. Each merge test builds a fixture that writes three small worker files, may damage or
 * replace some of them, then merges up to a target count and compares the staging file, the error
 * message or the files left behind. The table tests fill a histogram and compare the written text
 * in full.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "results.hpp"
#include "reference_primes.hpp"
#include "temp_folder.hpp"
#include "worker_files.hpp"

using namespace prvosito;

namespace {

// The first 31 primes: 2, then three worker files of ten odd primes each,
// written in blocks of four, so that cuts fall inside and between blocks.
struct worker_fixture {
    // Declared first, so it is built before the files are made and destroyed after the other
    // members.
    temp_folder folder;
    run_files files{3};
    // 127 is the 31st prime and the next is 131, so the bound 130 gives exactly 1 + 3 * 10 primes.
    std::vector<std::int64_t> primes = plain_primes(2, 130);
    std::vector<worker_file_index> worker_files;

    worker_fixture()
    {
        for (std::size_t k = 0; k < 3; ++k) {
            run_failure failure;
            const auto fd = files.create_worker_file(static_cast<int>(k), failure);
            ::close(*fd);
            // Skips the 2, which no worker holds: worker 0 gets 3 to 31, worker 1 gets 37 to 73,
            // worker 2 gets 79 to 127.
            const std::vector<std::int64_t> mine(primes.begin() + 1 + 10 * static_cast<std::ptrdiff_t>(k),
                                                 primes.begin() + 11 + 10 * static_cast<std::ptrdiff_t>(k));
            // The gaps are counted from two below the first prime (1, 35 and 77), so each file
            // begins with a gap of 2, stored halved as 1.
            worker_files.push_back(write_worker_file(worker_file_name(static_cast<int>(k)), mine, mine.front() - 2, 4));
        }
    }

    // The count must not exceed the 31 primes held.
    std::vector<std::int64_t> first_primes(std::int64_t count) const
    {
        return {primes.begin(), primes.begin() + count};
    }
};

TEST(MergeWorkerFiles, CutsAtTheTargetAndDeletesEveryWorkerFile)
{
    // Target 1 needs no worker's prime; 4 stops inside worker 0's first block, 5 exactly at its
    // end and 6 one prime past it. 11 and 21 end on a file border, 15 on a block border in worker
    // 1, and 31 takes everything.
    for (const std::int64_t target : {1, 2, 4, 5, 6, 11, 15, 21, 31}) {
        SCOPED_TRACE(target);
        worker_fixture fixture;
        ASSERT_EQ(fixture.primes.size(), 31U);
        const merge_outcome merge = merge_worker_files(target, fixture.worker_files, fixture.files, 2);
        ASSERT_FALSE(merge.failure) << merge.failure->message;
        const std::vector<std::int64_t> expected = fixture.first_primes(target);
        EXPECT_EQ(read_values(fixture.files.merged_staging_path()), expected);
        EXPECT_EQ(merge.result.written_count, target);
        EXPECT_EQ(merge.result.last_prime, expected.back());
        // Worker files that the target did not reach must be gone too.
        EXPECT_EQ(fixture.folder.entries(), std::set<std::string>{fixture.files.merged_staging_path()});
    }
}

TEST(MergeWorkerFiles, StartsTheFileWithTwoAsLittleEndianInt64)
{
    worker_fixture fixture;
    ASSERT_FALSE(merge_worker_files(3, fixture.worker_files, fixture.files, 1).failure);
    const std::string bytes = read_text(fixture.files.merged_staging_path());
    // The length 24 is needed because a string built from the literal alone would stop at the
    // first zero byte.
    EXPECT_EQ(bytes, std::string("\x02\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0\x05\0\0\0\0\0\0\0", 24));
}

TEST(MergeWorkerFiles, SkipsEmptyWorkerFiles)
{
    worker_fixture fixture;
    // Worker 1 now holds nothing, so the 15 primes are the 2, worker 0's ten and worker 2's first
    // four: 31 is followed by 79.
    fixture.worker_files[1] = write_worker_file(worker_file_name(1), {}, 0, 4);
    const merge_outcome merge = merge_worker_files(15, fixture.worker_files, fixture.files, 3);
    ASSERT_FALSE(merge.failure);
    std::vector<std::int64_t> expected = fixture.first_primes(11);
    expected.insert(expected.end(), fixture.primes.begin() + 21, fixture.primes.begin() + 25);
    EXPECT_EQ(read_values(fixture.files.merged_staging_path()), expected);
}

TEST(MergeWorkerFiles, IgnoresAStaleFileUnderANumberNoWorkerUsed)
{
    worker_fixture fixture;
    write_values(worker_file_name(3), {7, 7, 7});  // left by an earlier run
    const merge_outcome merge = merge_worker_files(31, fixture.worker_files, fixture.files, 2);
    ASSERT_FALSE(merge.failure);
    EXPECT_EQ(read_values(fixture.files.merged_staging_path()), fixture.first_primes(31));
    EXPECT_TRUE(std::filesystem::exists(worker_file_name(3)));
}

// Overwrites the byte at `offset` of worker file `k`.
void change_byte(int k, std::streamoff offset, char value)
{
    // Opening for both reading and writing keeps the other bytes; output mode alone would empty
    // the file.
    std::fstream file(worker_file_name(k), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(offset);
    file.put(value);
}

TEST(MergeWorkerFiles, FailsOnAWorkerFileThatIsMissingCutOrAltered)
{
    struct damage_case {
        const char* what;
        void (*damage)();
        const char* message;
    };
    // Worker 0's file: the gaps of 3 5 7 11 | 13 17 19 23 | 29 31 from 1,
    // halved: 01 01 01 02 | 01 02 01 02 | 03 01.
    for (const damage_case c : {
             // Changing byte 5 from 2 to 1 turns 13 17 into 13 15 and shifts all that follows.
             // Trading bytes 4 and 5 gives 11 15 17, yet the block still ends at 23, so its last
             // value alone would not reveal it. Both leave the length at 10 bytes. The zero at
             // offset 8 opens worker 2's last block; at offset 9 no byte follows it.
             damage_case{"missing", [] { std::filesystem::remove(worker_file_name(1)); },
                         "Chyba: nepodarilo sa otvorit subor tmp_thread_1.bin: No such file or directory"},
             {"cut", [] { std::filesystem::resize_file(worker_file_name(0), 9); },
              "Chyba: subor tmp_thread_0.bin nema ocakavanu dlzku (9 namiesto 10 bajtov)"},
             {"longer", [] { std::ofstream(worker_file_name(1), std::ios::binary | std::ios::app) << '\x01'; },
              "Chyba: subor tmp_thread_1.bin nema ocakavanu dlzku (11 namiesto 10 bajtov)"},
             {"a gap changed", [] { change_byte(0, 5, '\x01'); }, "Chyba: subor tmp_thread_0.bin je poskodeny"},
             {"two gaps traded", [] { change_byte(0, 4, '\x02'), change_byte(0, 5, '\x01'); },
              "Chyba: subor tmp_thread_0.bin je poskodeny"},
             {"an escape planted", [] { change_byte(2, 8, '\x00'); }, "Chyba: subor tmp_thread_2.bin je poskodeny"},
             {"an escape at the end", [] { change_byte(2, 9, '\x00'); }, "Chyba: subor tmp_thread_2.bin je poskodeny"},
         }) {
        SCOPED_TRACE(c.what);
        worker_fixture fixture;
        c.damage();
        // The target takes all 31 primes, so damage in the last file cannot escape by lying past
        // the cut.
        const merge_outcome merge = merge_worker_files(31, fixture.worker_files, fixture.files, 2);
        ASSERT_TRUE(merge.failure);
        EXPECT_EQ(merge.failure->message, c.message);
        // A failed merge also removes the worker files that were not damaged.
        for (int k = 0; k < 3; ++k) EXPECT_FALSE(std::filesystem::exists(worker_file_name(k))) << k;
    }
}

// One more than the 31 primes available; the message must give the count found and the count
// wanted, and no staging file may remain.
TEST(MergeWorkerFiles, FailsWhenTheWorkersHoldTooFewPrimes)
{
    worker_fixture fixture;
    const merge_outcome merge = merge_worker_files(32, fixture.worker_files, fixture.files, 2);
    ASSERT_TRUE(merge.failure);
    EXPECT_NE(merge.failure->message.find("31 z 32"), std::string::npos) << merge.failure->message;
    EXPECT_FALSE(std::filesystem::exists(fixture.files.merged_staging_path()));
}

TEST(GapStatistics, ListsEachGapThatOccurred)
{
    temp_folder folder;
    // The index is the gap itself, and zero counts are left out of the table.
    gap_histogram gaps{};
    gaps[0] = 5;  // never written
    gaps[2] = 36;
    gaps[4] = 41;
    gaps[1498] = 1;
    // This count does not fit in 32 bits, so a narrower counter or conversion would show up in the
    // text.
    gaps[1499] = 12345678901234;
    ASSERT_FALSE(write_gap_statistics(gaps, "stats.txt"));
    EXPECT_EQ(read_text("stats.txt"), "Medzera;Pocet_vyskytov\n2;36\n4;41\n1498;1\n1499;12345678901234\n");
}

TEST(GapStatistics, EmptyHistogramGivesTheHeaderOnly)
{
    temp_folder folder;
    ASSERT_FALSE(write_gap_statistics(gap_histogram{}, "stats.txt"));
    EXPECT_EQ(read_text("stats.txt"), "Medzera;Pocet_vyskytov\n");
}

}  // namespace
