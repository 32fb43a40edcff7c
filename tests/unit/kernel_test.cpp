#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bound.hpp"
#include "cpu_features.hpp"
#include "kernel.hpp"
#include "machine_caches.hpp"
#include "reference_primes.hpp"
#include "working_folder.hpp"
#include "tunables.hpp"

using namespace prvosito;

namespace {

// Feeds [first, last] through the kernel segment by segment, as a worker
// does, and checks on the way that each range's primes are its own and ascend.
std::vector<std::int64_t> kernel_primes(std::int64_t first, std::int64_t last, const kernel_setup& setup)
{
    const base_prime_table base = collect_base_primes(last);
    odd_prime_sieve sieve(base.base_primes, first, last, setup);
    std::vector<std::int64_t> primes, range(odd_prime_sieve::MOST_PRIMES + READOUT_SLACK);
    for (std::int64_t low = first; low <= last; low += SEGMENT_SPAN) {
        const std::int64_t high = std::min(low + SEGMENT_SPAN - 1, last);
        // Each run must be handed over as it is written, and the runs must
        // be what the range holds.
        const std::int64_t* next = range.data();
        const std::int64_t* const end = sieve.write_primes(low, high, range.data(), [&](const std::int64_t* run, const std::int64_t* run_end) {
            EXPECT_EQ(run, next);
            next = run_end;
        });
        EXPECT_EQ(end, next);
        for (const std::int64_t* p = range.data(); p != end; ++p) {
            EXPECT_TRUE(*p >= low && *p <= high && (primes.empty() || *p > primes.back())) << *p << " in " << low << ".." << high;
            primes.push_back(*p);
        }
    }
    return primes;
}

// The odd primes of [low, high] by a plain sieve whose base primes come from
// the plain reference sieve: quick enough for heights whose square roots
// are millions, where trial division of every base prime is not.
std::vector<std::int64_t> plain_odd_primes_high(std::int64_t low, std::int64_t high)
{
    const auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(high))) + 1;
    std::vector<char> composite(static_cast<std::size_t>(high - low + 1), 0);
    for (const std::int64_t p : plain_primes(2, root)) {
        for (std::int64_t m = std::max(p * p, (low + p - 1) / p * p); m <= high; m += p)
            composite[static_cast<std::size_t>(m - low)] = 1;
    }
    std::vector<std::int64_t> primes;
    for (std::int64_t n = std::max<std::int64_t>(low, 3); n <= high; ++n)
        if (n % 2 != 0 && !composite[static_cast<std::size_t>(n - low)]) primes.push_back(n);
    return primes;
}

// The plain sieves' answers, kept: every setup below is checked on the same ranges.
template <auto SIEVE>
const std::vector<std::int64_t>& expected(std::int64_t first, std::int64_t last)
{
    static std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::int64_t>> known;
    auto [place, added] = known.try_emplace({first, last});
    if (added) place->second = SIEVE(first, last);
    return place->second;
}
constexpr auto plain = expected<odd_primes>;
constexpr auto plain_high = expected<plain_odd_primes_high>;

// Every path of the build that this processor runs, each at the machine's
// cache sizes beside the best paths of the other part, and the best paths
// at pinned sizes: a small cache (windows of one segment, 6 KiB tiles, so
// windows and tiles turn over often) and a large one (48 KiB and 2 MiB:
// windows of 40 segments).
std::vector<std::pair<std::string, kernel_setup>> setups_to_test()
{
    const kernel_setup machine = machine_kernel_setup();
    std::vector<std::pair<std::string, kernel_setup>> setups{{"machine", machine}};
    for (const presieve_path p : {presieve_path::sse2, presieve_path::avx2, presieve_path::avx512bw})
        if (cpu_runs(p)) setups.push_back({std::string("presieve_") + path_name(p), {machine.caches, {p, machine.paths.readout}}});
    for (const readout_path r : {readout_path::bit_loop, readout_path::avx2})
        if (cpu_runs(r)) setups.push_back({std::string("readout_") + path_name(r), {machine.caches, {machine.paths.presieve, r}}});
    setups.push_back({"small_caches", {{8 << 10, 64 << 10}, machine.paths}});
    setups.push_back({"large_caches", {{48 << 10, 2 << 20}, machine.paths}});
    return setups;
}

class OddPrimeSieve : public testing::TestWithParam<std::pair<std::string, kernel_setup>> {
protected:
    const kernel_setup& setup() const { return GetParam().second; }
    std::vector<std::int64_t> kernel_primes(std::int64_t first, std::int64_t last) const
    {
        return ::kernel_primes(first, last, setup());
    }
    // Numbers one window of the kernel holds.
    std::int64_t window() const { return odd_prime_sieve({}, 3, 3, setup()).window_span(); }
};

INSTANTIATE_TEST_SUITE_P(Setups, OddPrimeSieve, testing::ValuesIn(setups_to_test()),
                         [](const auto& instance) { return instance.param.first; });

TEST_P(OddPrimeSieve, FindsTheSamePrimesAsAPlainSieve)
{
    constexpr std::int64_t block = 2 * odd_prime_sieve::BLOCK_ODDS;
    struct range_case {
        std::int64_t first, last;
    };
    for (const range_case c : {range_case{3, 3}, {3, 100}, {5, 5}, {9, 9}, {13, 13}, {15, 17}, {47, 47}, {53, 1000}, {3, 1027},
                               {3, 3 * SEGMENT_SPAN + 12345}, {block - 1, block + 1}, {block + 1, 3 * block + 7},
                               {1000001, 1000001 + SEGMENT_SPAN}, {123456789, 123456789 + 2 * SEGMENT_SPAN + 999},
                               {999999999999, 999999999999 + SEGMENT_SPAN + 5},
                               {4294967297, 4294967297 + 3 * block}}) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(kernel_primes(c.first, c.last), plain(c.first, c.last));
    }
}

TEST_P(OddPrimeSieve, AgreesOnRandomRanges)
{
    std::mt19937_64 random(11);
    for (int round = 0; round < 30; ++round) {
        const std::int64_t first = 2 * static_cast<std::int64_t>(random() % 20000000) + 3;
        const std::int64_t last = first + static_cast<std::int64_t>(random() % (3 * SEGMENT_SPAN));
        ASSERT_EQ(kernel_primes(first, last), plain(first, last)) << first << ".." << last;
    }
}

// Slices that begin, end or cross the kernel's windows at their edges and
// in their middles, where a window's share of its edge bytes and the
// strikes carried from one window to the next could go wrong.
TEST_P(OddPrimeSieve, FindsTheSamePrimesAcrossWindows)
{
    const std::int64_t span = window();
    struct range_case {
        std::int64_t first, last;
    };
    for (const range_case c : {range_case{3, span - 1}, {3, span}, {3, span + 1}, {3, 2 * span + 30},
                               {span - 29, span + 31}, {span + 1, 3 * span - 7},
                               {5 * SEGMENT_SPAN + 7, 5 * SEGMENT_SPAN + 2 * span + 11},
                               {1000003, 1000003 + span + 3 * SEGMENT_SPAN / 2},
                               {4294967297 - span / 2, 4294967297 + span / 2}}) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(kernel_primes(c.first, c.last), plain(c.first, c.last));
    }
}

// High slices: at 10^12 the largest base primes have fewer than one
// multiple per window; at 10^14 (base primes to 10^7) each one's next
// multiple lies up to six windows ahead, at 10^15 up to eighteen, so most
// windows see none of it.
TEST_P(OddPrimeSieve, FindsTheSamePrimesAmongLargeBasePrimes)
{
    constexpr std::int64_t WINDOW = 10 * SEGMENT_SPAN;  // the same ranges for every setup
    struct range_case {
        std::int64_t first, last;
    };
    for (const range_case c : {range_case{999999000001, 999999000001 + WINDOW + 12345},
                               {78190000001, 78190000001 + 3 * WINDOW},  // squares of the first bucket primes of small caches
                               {1000000000000001, 1000000000000001 + 2 * WINDOW},
                               {99999999999999 - 2 * WINDOW, 99999999999999 + WINDOW + 4321}}) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(kernel_primes(c.first, c.last), plain_high(c.first, c.last));
    }
}

// Whole counts against known values of pi(x) (less 1 for the prime 2).
TEST_P(OddPrimeSieve, CountsThePrimesBelowKnownBounds)
{
    struct count_case {
        std::int64_t bound, odd_primes;
    };
    for (const count_case c : {count_case{10'000'000, 664'578}, {100'000'000, 5'761'454}, {1'000'000'000, 50'847'533}}) {
        const base_prime_table base = collect_base_primes(c.bound);
        odd_prime_sieve sieve(base.base_primes, 3, c.bound, setup());
        std::vector<std::int64_t> range(odd_prime_sieve::MOST_PRIMES + READOUT_SLACK);
        std::int64_t count = 0;
        for (std::int64_t low = 3; low <= c.bound; low += SEGMENT_SPAN)
            sieve.write_primes(low, std::min(low + SEGMENT_SPAN - 1, c.bound), range.data(),
                               [&](const std::int64_t* run, const std::int64_t* run_end) { count += run_end - run; });
        EXPECT_EQ(count, c.odd_primes) << c.bound;
    }
}

// A few million numbers either side of 2^32, counted and listed against the
// plain sieve, from a slice that starts mid-window.
TEST_P(OddPrimeSieve, AgreesAroundTwoToTheThirtyTwo)
{
    constexpr std::int64_t middle = std::int64_t{1} << 32;
    const std::int64_t first = middle - 3'000'001, last = middle + 3'000'000;
    const std::vector<std::int64_t>& known = plain(first, last);
    const std::vector<std::int64_t> found = kernel_primes(first, last);
    EXPECT_EQ(found.size(), known.size());
    EXPECT_EQ(found, known);
}

// The window and tile rules at the cache sizes of machines the kernel may
// meet, and their bounds.
TEST(KernelShape, FollowsTheCacheSizes)
{
    struct shape_case {
        cache_sizes caches;
        std::int64_t window_segments;
        std::size_t tile_bytes;
    };
    for (const shape_case c : {shape_case{{32 << 10, 512 << 10}, 10, 24 << 10}, {{48 << 10, 2 << 20}, 40, 36 << 10},
                               {{32 << 10, 1 << 20}, 20, 24 << 10}, {{8 << 10, 64 << 10}, 1, 6 << 10},
                               {{1 << 10, 16 << 10}, 1, 4 << 10}, {{1 << 20, 1 << 20}, 20, KERNEL_MAX_TILE_BYTES}}) {
        const odd_prime_sieve sieve({}, 3, 3, {c.caches, {presieve_path::sse2, readout_path::bit_loop}});
        EXPECT_EQ(sieve.window_span(), c.window_segments * SEGMENT_SPAN) << c.caches.l2_bytes;
        EXPECT_EQ(sieve.tile_bytes(), c.tile_bytes) << c.caches.l1d_bytes;
    }
}

// Writes one cache's description in the layout of sysfs.
void describe_cache(const std::filesystem::path& folder, int index, const std::string& level, const std::string& type,
                    const std::string& size)
{
    const std::filesystem::path dir = folder / ("index" + std::to_string(index));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "level") << level << "\n";
    std::ofstream(dir / "type") << type << "\n";
    std::ofstream(dir / "size") << size << "\n";
}

TEST(CacheSizes, ReadsTheDataCachesFromSysfs)
{
    const working_folder folder;
    const std::filesystem::path cache = std::filesystem::current_path() / "cache";
    describe_cache(cache, 0, "1", "Data", "48K");
    describe_cache(cache, 1, "1", "Instruction", "32K");
    describe_cache(cache, 2, "2", "Unified", "2048K");
    describe_cache(cache, 3, "3", "Unified", "105M");
    const cache_sizes sizes = read_sysfs_cache_sizes(cache.string());
    EXPECT_EQ(sizes.l1d_bytes, std::size_t{48} << 10);
    EXPECT_EQ(sizes.l2_bytes, std::size_t{2} << 20);
}

TEST(CacheSizes, LeavesWhatSysfsDoesNotTellAtZero)
{
    const working_folder folder;
    const std::filesystem::path cache = std::filesystem::current_path() / "cache";
    EXPECT_EQ(read_sysfs_cache_sizes(cache.string()).l1d_bytes, 0u);  // no folder at all
    describe_cache(cache, 0, "1", "Data", "32 KiB");                   // a size in no unit sysfs uses
    describe_cache(cache, 1, "2", "Unified", "1M");
    describe_cache(cache, 3, "2", "Unified", "8M");                    // after a gap: never read
    const cache_sizes sizes = read_sysfs_cache_sizes(cache.string());
    EXPECT_EQ(sizes.l1d_bytes, 0u);
    EXPECT_EQ(sizes.l2_bytes, std::size_t{1} << 20);
}

TEST(CacheSizes, MachineSizesAreNeverZero)
{
    EXPECT_GE(machine_cache_sizes().l1d_bytes, 1024u);
    EXPECT_GE(machine_cache_sizes().l2_bytes, machine_cache_sizes().l1d_bytes);
}

}  // namespace
