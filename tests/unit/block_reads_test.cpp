// The checker's reads where a fault could hide: a block read past the page
// cache lands its values where a plain read would, wherever it lies against
// the direct alignment (the file's first and last block, a file whose size
// is no multiple of it, a block across a page), a cold file stays out of the
// cache, and the check's one pass over a cold file of several blocks per
// run still names the first wrong entry, worked out from the true primes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "block_reads.hpp"
#include "file_runs.hpp"
#include "page_cache.hpp"
#include "prime_file_check.hpp"
#include "reference_primes.hpp"
#include "working_folder.hpp"

namespace prvosito {
namespace {

constexpr auto BLOCK = static_cast<std::int64_t>(RUN_BLOCK_VALUES);
// Three whole blocks and a part: no multiple of 4096 bytes.
constexpr std::int64_t FILE_VALUES = 3 * BLOCK + 1001;

using page_cache::make_cold;
using page_cache::resident_pages;

void make_warm(const std::string& path)
{
    std::vector<std::int64_t> all(static_cast<std::size_t>(FILE_VALUES));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pread(fd, all.data(), all.size() * 8, 0), static_cast<ssize_t>(all.size() * 8));
    ::close(fd);
}

// Values unlike their neighbours and their offsets, both signs and all 64 bits.
std::int64_t value_at(std::int64_t index)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(index) * 0x9E3779B97F4A7C15ULL);
}

TEST(BlockReader, ReadsEveryValueInItsPlaceWhereverTheBlockLiesColdAndWarm)
{
    working_folder folder;
    std::vector<std::int64_t> values;
    for (std::int64_t k = 0; k < FILE_VALUES; ++k) values.push_back(value_at(k));
    write_values("values.bin", values);
    struct block {
        std::int64_t first;
        std::int64_t count;
    };
    const std::vector<block> blocks = {
        {0, 1},                           // the first value alone
        {0, BLOCK},                       // the first block, aligned
        {1, 511},                         // inside the first page, unaligned at both ends
        {BLOCK - 1, 2},                   // across a block's border
        {511, BLOCK},                     // a whole block off the grid
        {2 * BLOCK, BLOCK},               // an aligned block in the middle
        {3 * BLOCK, 1001},                // the last, partial block, to the file's end
        {FILE_VALUES - BLOCK, BLOCK},     // a whole block to the end, off the grid
        {FILE_VALUES - 1, 1},             // the last value alone
        {FILE_VALUES - 512, 512},         // the last page, which the file fills only in part
    };
    for (const bool cold : {true, false}) {
        for (const block b : blocks) {
            if (cold && !make_cold("values.bin")) GTEST_SKIP() << "this folder's file system keeps every file cached";
            if (!cold) make_warm("values.bin");
            const auto file = prime_file::open("values.bin");
            ASSERT_TRUE(std::holds_alternative<prime_file>(file));
            block_reader reader(std::get<prime_file>(file), RUN_BLOCK_VALUES);
            const auto read = reader.read(b.first, static_cast<std::size_t>(b.count));
            const auto* got = std::get_if<std::span<const std::int64_t>>(&read);
            ASSERT_NE(got, nullptr) << b.first << "+" << b.count << (cold ? " cold" : " warm");
            ASSERT_EQ(static_cast<std::int64_t>(got->size()), b.count);
            for (std::int64_t k = 0; k < b.count; ++k) {
                ASSERT_EQ((*got)[static_cast<std::size_t>(k)], value_at(b.first + k))
                    << "value " << b.first + k << " of the block " << b.first << "+" << b.count << (cold ? " cold" : " warm");
            }
        }
    }
}

// A file read block by block leaves the page cache as it found it: a cold
// one stays out of it, a warm one stays in, and of one half cached that
// half stays and the rest stays out.
TEST(BlockReader, LeavesAColdFileOutOfThePageCacheAndAWarmOneIn)
{
    working_folder folder;
    write_values("values.bin", std::vector<std::int64_t>(static_cast<std::size_t>(FILE_VALUES), 7));
    if (!make_cold("values.bin")) GTEST_SKIP() << "this folder's file system keeps every file cached";
    const std::int64_t pages = resident_pages("values.bin");
    const auto read_whole_file = [] {
        const auto file = prime_file::open("values.bin");
        std::atomic<std::int64_t> earliest{NO_FAULT};
        const auto failure = read_run_blocks(std::get<prime_file>(file), 0, FILE_VALUES, earliest,
                                             [](std::span<const std::int64_t>, std::int64_t) { return true; });
        EXPECT_FALSE(failure.has_value());
    };
    read_whole_file();
    EXPECT_EQ(resident_pages("values.bin"), 0);

    // Half of it cached: that half stays, the rest stays out. Read with no
    // read-ahead, which would go on caching past the half meanwhile.
    make_cold("values.bin");
    std::vector<std::int64_t> half(static_cast<std::size_t>(FILE_VALUES / 2));
    const int fd = ::open("values.bin", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM), 0);
    ASSERT_EQ(::pread(fd, half.data(), half.size() * 8, 0), static_cast<ssize_t>(half.size() * 8));
    ::close(fd);
    const std::int64_t half_warm = resident_pages("values.bin");
    read_whole_file();
    EXPECT_EQ(resident_pages("values.bin"), half_warm);

    make_warm("values.bin");
    const std::int64_t warm = resident_pages("values.bin");
    read_whole_file();
    EXPECT_EQ(resident_pages("values.bin"), warm);
    EXPECT_GT(warm, half_warm);
    EXPECT_GT(half_warm, pages);
}

const std::vector<std::int64_t>& true_primes()
{
    // Past the prime of index FILE_VALUES + 1: p(n) < n (ln n + ln ln n) for n >= 6.
    const double n = static_cast<double>(FILE_VALUES + 1);
    static const std::vector<std::int64_t> primes =
        plain_primes(2, static_cast<std::int64_t>(n * (std::log(n) + std::log(std::log(n)))) + 1);
    return primes;
}

// The verdict of the check on `values`, cold, against the one worked out
// from the true primes: the first entry that differs, with the true prime.
void expect_cold_verdict(const std::vector<std::int64_t>& values, int runs, const std::string& what)
{
    write_values("primes.bin", values);
    if (!make_cold("primes.bin")) GTEST_SKIP() << "this folder's file system keeps every file cached";
    const check_verdict verdict = check_prime_file("primes.bin", runs);
    const std::vector<std::int64_t>& primes = true_primes();
    ASSERT_GT(primes.size(), values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (values[k] == primes[k]) continue;
        const auto* fault = std::get_if<file_fault>(&verdict);
        ASSERT_NE(fault, nullptr) << what;
        const auto* wrong = std::get_if<wrong_value>(fault);
        ASSERT_NE(wrong, nullptr) << what;
        EXPECT_EQ(wrong->index, static_cast<std::int64_t>(k) + 1) << what;
        EXPECT_EQ(wrong->found, values[k]) << what;
        EXPECT_EQ(wrong->expected, primes[k]) << what;
        return;
    }
    const auto* valid = std::get_if<valid_prime_file>(&verdict);
    ASSERT_NE(valid, nullptr) << what;
    EXPECT_EQ(valid->count, static_cast<std::int64_t>(values.size())) << what;
    EXPECT_EQ(valid->last_prime, values.back()) << what;
}

// Faults where the reading changes: the file's first and last block, its
// last value, a block border inside a run, a run border off the block grid.
TEST(CheckPrimeFile, FindsTheFirstWrongEntryOfAColdFileWhereverTheReadsSplitIt)
{
    working_folder folder;
    struct damage {
        const char* name;
        std::function<void(std::vector<std::int64_t>&, int runs)> apply;
    };
    // The first value of the last run (of two, for one run).
    const auto run_border = [](const std::vector<std::int64_t>& v, int runs) {
        const int split = std::max(runs, 2);
        return static_cast<std::size_t>(split_into_runs(static_cast<std::int64_t>(v.size()), split, split - 1).first);
    };
    const std::vector<damage> damages = {
        {"none", [](auto&, int) {}},
        {"the last value one too large", [](auto& v, int) { v.back() += 2; }},
        {"the last value dropped", [](auto& v, int) { v.pop_back(); }},
        {"a value in the first block", [](auto& v, int) { v[5] += 2; }},
        {"a value in the last, partial block", [](auto& v, int) { v[v.size() - 3] -= 2; }},
        {"the last value of a block", [](auto& v, int) { v[static_cast<std::size_t>(2 * BLOCK) - 1] += 2; }},
        {"the first value of a block", [](auto& v, int) { v[static_cast<std::size_t>(2 * BLOCK)] -= 2; }},
        {"the value a run starts from",
         [&](auto& v, int runs) { v[run_border(v, runs) - 1] = INT64_MAX / 3; }},
        {"the first value of the last run", [&](auto& v, int runs) { v[run_border(v, runs)] += 2; }},
        {"zeros from the last block on", [](auto& v, int) {
             std::fill(v.begin() + static_cast<std::ptrdiff_t>(3 * BLOCK), v.end(), 0);
         }},
    };
    for (const int runs : {1, 2, 3, 7}) {
        for (const damage& d : damages) {
            std::vector<std::int64_t> values(true_primes().begin(), true_primes().begin() + FILE_VALUES);
            d.apply(values, runs);
            expect_cold_verdict(values, runs, std::string(d.name) + ", " + std::to_string(runs) + " runs");
        }
    }
}

}  // namespace
}  // namespace prvosito
