#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu_features.hpp"
#include "readout.hpp"

using namespace prvosito;

namespace {

// The value of every set bit, one bit at a time: what each path must write.
std::vector<std::int64_t> bits_one_by_one(const std::vector<std::uint64_t>& words, std::int64_t first_value)
{
    constexpr std::int64_t residues[8] = {1, 7, 11, 13, 17, 19, 23, 29};
    std::vector<std::int64_t> values;
    for (std::size_t w = 0; w < words.size(); ++w)
        for (int b = 0; b < 64; ++b)
            if (words[w] >> b & 1) values.push_back(first_value + 240 * static_cast<std::int64_t>(w) + 30 * (b / 8) + residues[b % 8]);
    return values;
}

// A run of words with each bit set at the given chance, after words that
// take a path's rarer branches: empty, full, one bit, bytes with four bits
// and with five, and bits spread one per byte.
std::vector<std::uint64_t> words_to_read(double chance, unsigned seed)
{
    std::vector<std::uint64_t> words{0, ~std::uint64_t{0}, 1, std::uint64_t{1} << 63, 0x0F, 0x1F00, 0xF0F0F0F0F0F0F0F0,
                                     0xF8F1, 0x0102040810204080, 0x8040201008040201, 0xFFFFFFFF00000000};
    std::mt19937_64 random(seed);
    std::bernoulli_distribution bit(chance);
    for (int w = 0; w < 300; ++w) {
        std::uint64_t word = 0;
        for (int b = 0; b < 64; ++b) word |= std::uint64_t{bit(random)} << b;
        words.push_back(word);
    }
    return words;
}

class ReadOut : public testing::TestWithParam<readout_path> {};

std::vector<readout_path> paths_this_cpu_runs()
{
    std::vector<readout_path> paths;
    for (const readout_path path : {readout_path::bit_loop, readout_path::avx2})
        if (cpu_runs(path)) paths.push_back(path);
    return paths;
}

INSTANTIATE_TEST_SUITE_P(Paths, ReadOut, testing::ValuesIn(paths_this_cpu_runs()),
                         [](const auto& instance) { return std::string(path_name(instance.param)); });

// Sparse words as at 10^15, dense ones as among the first thousands, and
// every bit: at low and at high first values, whose sums need 64 bits.
TEST_P(ReadOut, WritesTheValueOfEverySetBitAndNothingPastItsSlack)
{
    struct read_case {
        double chance;
        std::int64_t first_value;
    };
    constexpr std::int64_t sentinel = -1;
    for (const read_case c : {read_case{0.1, 0}, {0.2, 30 * 12345}, {0.5, 30 * (std::int64_t{1} << 40)}, {0.9, 999999999999990},
                              {1.0, 0}}) {
        SCOPED_TRACE(c.chance);
        const std::vector<std::uint64_t> words = words_to_read(c.chance, 7);
        std::vector<std::uint8_t> bytes(8 * words.size());
        std::memcpy(bytes.data(), words.data(), bytes.size());
        const std::vector<std::int64_t> expected = bits_one_by_one(words, c.first_value);
        std::vector<std::int64_t> out(expected.size() + READOUT_SLACK + 16, sentinel);
        const std::int64_t* const end = read_out(GetParam(), bytes.data(), words.size(), c.first_value, out.data());
        ASSERT_EQ(end - out.data(), static_cast<std::ptrdiff_t>(expected.size()));
        EXPECT_EQ(std::vector<std::int64_t>(out.cbegin(), out.cbegin() + (end - out.data())), expected);
        for (std::size_t i = expected.size() + READOUT_SLACK; i < out.size(); ++i) EXPECT_EQ(out[i], sentinel) << i;
    }
}

TEST_P(ReadOut, WritesNothingForNoWordsOrEmptyOnes)
{
    const std::vector<std::uint8_t> bytes(64, 0);
    std::vector<std::int64_t> out(READOUT_SLACK);
    EXPECT_EQ(read_out(GetParam(), bytes.data(), 0, 0, out.data()), out.data());
    EXPECT_EQ(read_out(GetParam(), bytes.data(), 8, 0, out.data()), out.data());
}

}  // namespace
