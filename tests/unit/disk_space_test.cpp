// The disk refusal's two figures: a run that does not fit must never read
// as one that does, so the figures get as many decimals as show them
// apart, and only the usual two when those do.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "disk_space.hpp"

using namespace prvosito;

namespace {

TEST(DiskSpaceRefusal, ShowsTheTwoFiguresApart)
{
    struct figures_case {
        std::uint64_t needed;
        std::uint64_t free;
        const char* needed_text;
        const char* free_text;
    };
    const std::vector<figures_case> cases = {
        {200000000000019523u, 69470000000u, "200000000.00", "69.47"},  // far apart: two decimals
        {8019523, 4194304, "0.01", "0.00"},                            // 10^6 primes on 4 MiB
        {10019523, 10000000, "0.01002", "0.01000"},                    // near the limit
        {5000000, 4999999, "0.01", "0.00"},                            // rounding apart at two
        {4995000, 4994999, "0.00500", "0.00499"},                      // rounding together to four
        {8000019523u, 8000019522u, "8.000019523", "8.000019522"},      // one byte short
        {1, 0, "0.000000001", "0.000000000"},
        {10000000000000000000u, 9999999999999999999u, "10000000000.000000000", "9999999999.999999999"},
    };
    for (const figures_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.needed) + " against " + std::to_string(c.free));
        EXPECT_EQ(disk_space_refusal(c.needed, c.free), std::string("nedostatok miesta na disku: beh potrebuje ") +
                                                            c.needed_text + " GB, volnych je " + c.free_text + " GB.");
    }
}

}  // namespace
