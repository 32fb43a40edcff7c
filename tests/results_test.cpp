#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "results.hpp"
#include "temp_folder.hpp"

using namespace prvosito;

namespace {

// Worker files holding 10..19, 20..29, 30..39 (stand-ins for primes: the
// merge copies values, it does not judge them).
struct worker_fixture {
    temp_folder folder;
    run_files files{3};
    std::vector<std::int64_t> counts{10, 10, 10};

    worker_fixture()
    {
        for (int k = 0; k < 3; ++k) {
            run_failure failure;
            const auto fd = files.create_worker_file(k, failure);
            ::close(*fd);
            std::vector<std::int64_t> values(10);
            std::iota(values.begin(), values.end(), 10 * (k + 1));
            write_values(worker_file_name(k), values);
        }
    }

    std::vector<std::int64_t> first_values(std::int64_t count) const
    {
        std::vector<std::int64_t> values{2};
        for (std::int64_t v = 10; static_cast<std::int64_t>(values.size()) < count; ++v) values.push_back(v);
        return values;
    }
};

TEST(MergeWorkerFiles, CutsAtTheTargetAndDeletesEveryWorkerFile)
{
    for (const std::int64_t target : {1, 2, 11, 15, 21, 31}) {
        SCOPED_TRACE(target);
        worker_fixture fixture;
        const merge_outcome merge = merge_worker_files(target, fixture.counts, fixture.files, 2);
        ASSERT_FALSE(merge.failure) << merge.failure->message;
        const std::vector<std::int64_t> expected = fixture.first_values(target);
        EXPECT_EQ(read_values(fixture.files.merged_staging_path()), expected);
        EXPECT_EQ(merge.result.written_count, target);
        EXPECT_EQ(merge.result.last_prime, expected.back());
        EXPECT_EQ(fixture.folder.entries(), std::set<std::string>{fixture.files.merged_staging_path()});
    }
}

TEST(MergeWorkerFiles, StartsTheFileWithTwoAsLittleEndianInt64)
{
    worker_fixture fixture;
    ASSERT_FALSE(merge_worker_files(3, fixture.counts, fixture.files, 1).failure);
    const std::string bytes = read_text(fixture.files.merged_staging_path());
    EXPECT_EQ(bytes, std::string("\x02\0\0\0\0\0\0\0\x0a\0\0\0\0\0\0\0\x0b\0\0\0\0\0\0\0", 24));
}

TEST(MergeWorkerFiles, SkipsEmptyWorkerFiles)
{
    worker_fixture fixture;
    write_values(worker_file_name(1), {});
    fixture.counts[1] = 0;
    const merge_outcome merge = merge_worker_files(15, fixture.counts, fixture.files, 3);
    ASSERT_FALSE(merge.failure);
    std::vector<std::int64_t> expected{2, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 30, 31, 32, 33};
    EXPECT_EQ(read_values(fixture.files.merged_staging_path()), expected);
}

TEST(MergeWorkerFiles, IgnoresAStaleFileUnderANumberNoWorkerUsed)
{
    worker_fixture fixture;
    write_values(worker_file_name(3), {7, 7, 7});  // left by an earlier run
    const merge_outcome merge = merge_worker_files(31, fixture.counts, fixture.files, 2);
    ASSERT_FALSE(merge.failure);
    EXPECT_EQ(read_values(fixture.files.merged_staging_path()), fixture.first_values(31));
    EXPECT_TRUE(std::filesystem::exists(worker_file_name(3)));
}

TEST(MergeWorkerFiles, FailsWhenAWorkerFileIsMissingOrShort)
{
    struct damage_case {
        const char* what;
        void (*damage)();
        const char* message_part;
    };
    for (const damage_case c :
         {damage_case{"missing", [] { std::filesystem::remove(worker_file_name(1)); }, "tmp_thread_1.bin"},
          damage_case{"short", [] { std::filesystem::resize_file(worker_file_name(0), 72); }, "tmp_thread_0.bin"},
          damage_case{"long", [] { write_values(worker_file_name(1), std::vector<std::int64_t>(11, 5)); }, "tmp_thread_1.bin"}}) {
        SCOPED_TRACE(c.what);
        worker_fixture fixture;
        c.damage();
        const merge_outcome merge = merge_worker_files(25, fixture.counts, fixture.files, 2);
        ASSERT_TRUE(merge.failure);
        EXPECT_NE(merge.failure->message.find(c.message_part), std::string::npos) << merge.failure->message;
        EXPECT_FALSE(std::filesystem::exists(worker_file_name(0)));
        EXPECT_FALSE(std::filesystem::exists(worker_file_name(2)));
    }
}

TEST(MergeWorkerFiles, FailsWhenTheWorkersHoldTooFewPrimes)
{
    worker_fixture fixture;
    const merge_outcome merge = merge_worker_files(32, fixture.counts, fixture.files, 2);
    ASSERT_TRUE(merge.failure);
    EXPECT_NE(merge.failure->message.find("31 z 32"), std::string::npos) << merge.failure->message;
    EXPECT_FALSE(std::filesystem::exists(fixture.files.merged_staging_path()));
}

TEST(GapStatistics, ListsEachGapThatOccurred)
{
    temp_folder folder;
    gap_histogram gaps{};
    gaps[0] = 5;  // never written
    gaps[2] = 36;
    gaps[4] = 41;
    gaps[1498] = 1;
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
