// The turns at writing: a count of turns bounds the writers inside at once,
// and a count of 0 or less, the tunables' "every worker", bounds nothing
// (it once meant no turn at all, and the first writer waited for ever).
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "write_turns.hpp"

using namespace prvosito;

TEST(WriteTurns, ACountOfZeroOrLessLetsEveryWriterIn)
{
    for (const int at_once : {0, -1}) {
        write_turns turns(at_once);
        std::vector<std::unique_ptr<write_turns::turn>> held;
        for (int writer = 0; writer < 64; ++writer) held.push_back(std::make_unique<write_turns::turn>(turns));
        EXPECT_EQ(held.size(), 64u) << "at once " << at_once;
    }
}

TEST(WriteTurns, APositiveCountBoundsTheWritersInsideAtOnce)
{
    for (const int at_once : {1, 2, 3}) {
        write_turns turns(at_once);
        std::atomic<int> inside{0}, most{0};
        std::vector<std::thread> writers;
        for (int writer = 0; writer < 8; ++writer) {
            writers.emplace_back([&] {
                for (int write = 0; write < 200; ++write) {
                    const write_turns::turn turn(turns);
                    const int now = inside.fetch_add(1) + 1;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                }
            });
        }
        for (std::thread& writer : writers) writer.join();
        EXPECT_LE(most.load(), at_once);
        EXPECT_GE(most.load(), 1);
    }
}
