// The checker's plain sieve against trial division and published prime
// counts. Since it is the checker's only source of truth, its ranges are
// chosen where a segmented sieve goes wrong: at 1 and 2, across segment
// borders, at a base prime's square, and far above where the base primes
// start.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "known_primes.hpp"
#include "plain_sieve.hpp"

namespace prvosito {
namespace {

using known_primes::is_prime_by_trial_division;

std::vector<std::int64_t> primes_by_trial_division(std::int64_t after, std::int64_t limit)
{
    std::vector<std::int64_t> primes;
    for (std::int64_t n = std::max<std::int64_t>(after + 1, 0); n <= limit; ++n) {
        if (is_prime_by_trial_division(n)) primes.push_back(n);
    }
    return primes;
}

std::int64_t count_walked(std::int64_t after, std::int64_t limit)
{
    prime_walker walker(after, limit);
    std::int64_t count = 0;
    while (walker.next()) ++count;
    return count;
}

std::vector<std::int64_t> walk_all(std::int64_t after, std::int64_t limit)
{
    prime_walker walker(after, limit);
    std::vector<std::int64_t> primes;
    while (const std::optional<std::int64_t> p = walker.next()) primes.push_back(*p);
    return primes;
}

TEST(PrimesUpTo, AgreeWithTrialDivision)
{
    for (const std::int64_t limit : {-5, 0, 1, 2, 3, 4, 9, 25, 1000, 30030}) {
        EXPECT_EQ(primes_up_to(limit), primes_by_trial_division(1, limit)) << "limit " << limit;
    }
}

TEST(PrimesUpTo, MatchPublishedCounts)
{
    EXPECT_EQ(primes_up_to(1'000'000).size(), 78498u);
    EXPECT_EQ(primes_up_to(10'000'000).size(), 664579u);
}

TEST(IntegerSqrt, IsTheFloorOfTheRoot)
{
    struct row {
        std::int64_t n, root;
    };
    for (const row r : {row{0, 0}, row{1, 1}, row{3, 1}, row{4, 2}, row{99, 9}, row{100, 10},
                        row{999'999'999'999, 999'999}, row{1'000'000'000'000, 1'000'000},
                        row{INT64_MAX, 3'037'000'499}}) {
        EXPECT_EQ(integer_sqrt(r.n), r.root) << r.n;
    }
}

constexpr std::int64_t SEGMENT_SPAN = 2 * static_cast<std::int64_t>(prime_walker::SEGMENT_BYTES);

TEST(PrimeWalker, AgreesWithTrialDivisionOnAwkwardRanges)
{
    struct row {
        std::int64_t after, limit;
    };
    const std::vector<row> rows = {
        {-10, 50},                                     // a negative start begins at 2
        {0, 2},     {1, 3},     {2, 3},     {2, 2},    // the smallest walks, 2 handled apart
        {3, 100},   {8, 9},     {23, 49},              // odd and even starts, a prime's square at the limit
        {1, SEGMENT_SPAN + 2000},                      // the first segment border, from 1
        {3 * SEGMENT_SPAN - 1000, 3 * SEGMENT_SPAN + 1000},  // a border far from the start
        {1'000'000'000 - 3000, 1'000'000'000 + 3000},  // base primes join late, far above their squares
    };
    for (const row r : rows) {
        EXPECT_EQ(walk_all(r.after, r.limit), primes_by_trial_division(r.after, r.limit))
            << "after " << r.after << ", limit " << r.limit;
    }
}

TEST(PrimeWalker, CountsPublishedPrimeCountsAcrossManySegments)
{
    EXPECT_EQ(count_walked(0, 10'000'000), 664579);
    EXPECT_EQ(count_walked(10'000'000, 100'000'000), 5761455 - 664579);
    EXPECT_EQ(count_walked(-1, 99'999'999), 5761455);  // 10^8 itself is no prime
}

TEST(PrimeWalker, FindsTheNextPrimeFarOut)
{
    struct row {
        std::int64_t after, next;
    };
    for (const row r : {row{15485863, 15485867}, row{1'000'000'000, 1'000'000'007},
                        row{1'000'000'000'000, 1'000'000'000'039}, row{2'147'483'647, 2'147'483'659}}) {
        prime_walker walker(r.after, r.after + 1000);
        EXPECT_EQ(walker.next(), std::optional<std::int64_t>(r.next)) << "after " << r.after;
    }
}

TEST(PrimeWalker, StopsAtTheLimitAndStaysStopped)
{
    prime_walker walker(20, 28);
    EXPECT_EQ(walker.next(), std::optional<std::int64_t>(23));
    EXPECT_EQ(walker.next(), std::nullopt);
    EXPECT_EQ(walker.next(), std::nullopt);

    // A start beyond the limit, however absurd, walks nothing and at once.
    EXPECT_EQ(prime_walker(INT64_MAX, 1000).next(), std::nullopt);
    EXPECT_EQ(prime_walker(5000, 1000).next(), std::nullopt);
    EXPECT_EQ(prime_walker(1, 1).next(), std::nullopt);
}

}  // namespace
}  // namespace prvosito
