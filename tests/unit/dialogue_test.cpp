/*
 * Pins down, as tables of inputs and expected results, how a typed integer is read, how a
 * percentage of threads becomes a worker count, how large the search bound may grow and which note
 * explains a shortfall of threads. The reader is driven through an in-memory stream, so both its
 * result and the stream position it leaves behind can be checked. The other functions are called
 * directly with plain numbers, so no row depends on the machine's real thread count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "dialogue.hpp"
#include "worker_budget.hpp"
#include "bound.hpp"

using namespace prvosito;
using kind = integer_input::kind;

namespace {

struct read_case {
    const char* text;
    // Decides whether `value` counts: rows with another status carry 0 there, and the test does
    // not compare it.
    kind status;
    std::int64_t value;
    int next_char;  // what the next getc sees: the reader must stop right after the number
};

class ReadIntegerTest : public ::testing::TestWithParam<read_case> {};

TEST_P(ReadIntegerTest, ReadsLikeScanf)
{
    const read_case& c = GetParam();
    std::string text = c.text;
    // The size leaves out the string's terminating NUL, so the stream ends right after the last
    // character. `text` must outlive `in`, which reads from its buffer.
    std::FILE* in = ::fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(in, nullptr);
    const integer_input input = read_integer(in);
    EXPECT_EQ(input.status, c.status);
    if (c.status == kind::value) {
        EXPECT_EQ(input.value, c.value);
    }
    // Must follow the read, since it shows what was left unread: "12abc" leaves 'a', while "-x"
    // leaves 'x' because the sign is already consumed.
    EXPECT_EQ(std::getc(in), c.next_char);
    std::fclose(in);
}

// The last rows sit on and one past both int64 limits. A number out of range is still consumed to
// its last digit, so the long row of nines leaves only '\n'.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadIntegerTest,
    ::testing::Values(read_case{"10\n", kind::value, 10, '\n'},
                      read_case{"  \n\t 42 x", kind::value, 42, ' '},
                      read_case{"+7", kind::value, 7, EOF},
                      read_case{"-5\n", kind::value, -5, '\n'},
                      read_case{"12abc", kind::value, 12, 'a'},
                      read_case{"abc", kind::not_a_number, 0, 'a'},
                      read_case{"", kind::not_a_number, 0, EOF},
                      read_case{"-x", kind::not_a_number, 0, 'x'},
                      read_case{"9223372036854775807", kind::value, 9223372036854775807, EOF},
                      read_case{"-9223372036854775808", kind::value, INT64_MIN, EOF},
                      read_case{"9223372036854775808", kind::too_large, 0, EOF},
                      read_case{"99999999999999999999999\n", kind::too_large, 0, '\n'},
                      read_case{"-9223372036854775809", kind::too_small, 0, EOF}));

TEST(WorkerBudget, IsTheSmallestCountReachingTheShare)
{
    struct budget_case {
        int percent, max_threads, workers;
    };
    // Shares round up: 67 % of 64 is 42.88 and gives 43, 34 % of 3 is 1.02 and gives 2. Exact
    // shares stay put, as 50 % of 8 gives 4.
    for (const budget_case c : {budget_case{100, 8, 8}, {1, 8, 1}, {50, 3, 2}, {33, 6, 2}, {67, 64, 43},
                                {50, 8, 4}, {100, 1, 1}, {1, 1, 1}, {99, 15, 15}, {34, 3, 2}}) {
        EXPECT_EQ(compute_worker_budget(c.percent, c.max_threads), c.workers)
            << c.percent << " % of " << c.max_threads;
    }
}

// OMP_NUM_THREADS reaches the budget unchecked: 2147483647 as it is, and
// 3000000000 wrapped by the runtime to 3000000000 - 2^32.
TEST(WorkerBudget, HoldsForEveryThreadMaximumTheRuntimeCanReport)
{
    struct budget_case {
        int percent, max_threads;
        std::int64_t workers;
    };
    // Percent times threads exceeds 32 bits here. Rounding up holds below zero too: 1 % of
    // -2147483648 is -21474836.48 and gives -21474836.
    for (const budget_case c : {budget_case{100, 2147483647, 2147483647}, {1, 2147483647, 21474837},
                                {99, 2147483647, 2126008811}, {100, -1294967296, -1294967296},
                                {1, -2147483647 - 1, -21474836}, {50, 0, 0}}) {
        EXPECT_EQ(compute_worker_budget(c.percent, c.max_threads), c.workers)
            << c.percent << " % of " << c.max_threads;
    }
}

TEST(WorkerBudget, NeverExceedsTheThreadLimitAndOnlyRunnableCountsPass)
{
    // The result is the smaller of the budget and the limit: 50 % of 8 is 4, cut to 3 by a limit
    // of 3 but untouched by a huge one.
    EXPECT_EQ(workers_to_start(100, 8, 1), 1);
    EXPECT_EQ(workers_to_start(50, 8, 3), 3);
    EXPECT_EQ(workers_to_start(50, 8, 2147483647), 4);
    EXPECT_EQ(workers_to_start(100, 2147483647, 2147483647), 2147483647);
    struct runnable_case {
        std::int64_t workers;
        bool runnable;
    };
    // MAX_WORKERS itself still passes. Zero and negative budgets are turned down here, not in the
    // budget calculation, which returns them as they are.
    for (const runnable_case c : {runnable_case{-1294967296, false}, {0, false}, {1, true}, {MAX_WORKERS, true},
                                  {MAX_WORKERS + 1, false}, {2147483647, false}}) {
        EXPECT_EQ(is_runnable_worker_count(c.workers), c.runnable) << c.workers;
    }
}

// Up to the largest accepted target the square root of the bound stays
// below 2^30, so twice a base prime fits a signed 32-bit step.
TEST(TargetLimit, KeepsTheSieveArithmeticInRange)
{
    const std::int64_t bound = estimate_search_bound(MAX_TARGET_COUNT);
    EXPECT_GT(bound, 0);
    // Strictly below 2^30, because twice 2^30 is 2^31, one more than a signed 32-bit integer
    // holds.
    EXPECT_LT(std::sqrt(static_cast<double>(bound)), 1073741824.0);
}

}  // namespace

TEST(FewerWorkersNote, NamesTheSettingThatLoweredTheCount)
{
    struct note_case {
        int started, requested;
        bool dynamic_adjustment;
        int max_active_levels;
        const char* note;
    };
    // Equal counts give no note, whatever the settings. With one thread started and zero active
    // levels, that setting is named even if dynamic adjustment is on; the last row shows the
    // general wording when neither setting explains the shortfall.
    const note_case cases[] = {
        {4, 4, false, 1, ""},
        {15, 15, true, 0, ""},
        {1, 15, false, 0,
         "Poznamka: OpenMP spustilo len 1 z 15 alokovanych vlakien (nastavenie OMP_MAX_ACTIVE_LEVELS=0); vysledky su "
         "spravne, len vypocet pouzil menej jadier."},
        {1, 15, true, 0,
         "Poznamka: OpenMP spustilo len 1 z 15 alokovanych vlakien (nastavenie OMP_MAX_ACTIVE_LEVELS=0); vysledky su "
         "spravne, len vypocet pouzil menej jadier."},
        {14, 1000, true, 1,
         "Poznamka: OpenMP spustilo len 14 z 1000 alokovanych vlakien (nastavenie OMP_DYNAMIC); vysledky su spravne, "
         "len vypocet pouzil menej jadier."},
        {3, 8, false, 1,
         "Poznamka: OpenMP spustilo len 3 z 8 alokovanych vlakien (obmedzenie prostredia OpenMP); vysledky su spravne, "
         "len vypocet pouzil menej jadier."},
    };
    for (const note_case& c : cases) {
        EXPECT_EQ(fewer_workers_note(c.started, c.requested, c.dynamic_adjustment, c.max_active_levels), c.note)
            << c.started << " of " << c.requested;
    }
}
