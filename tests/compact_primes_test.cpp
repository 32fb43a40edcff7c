/*
 * Checks the byte form of a run of primes: gaps stored by their halves, the expander that turns a
 * block's bytes back into values, and the checksum over those bytes. Values come back by adding
 * the gaps to the block's base, in pieces until a call gives nothing, and only then is the
 * expander asked whether what it read matches the block.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compact_primes.hpp"

using namespace prvosito;

namespace {

std::vector<std::uint8_t> gap_bytes(std::int64_t gap)
{
    std::uint8_t bytes[MAX_GAP_BYTES];
    // put_gap returns the position after the last byte it wrote, so the braces build the vector
    // from a pair of pointers, after the bytes have been filled in.
    return {bytes, put_gap(bytes, gap)};
}

TEST(GapBytes, HalfAGapInOneByteUpTo510ThenAnEscape)
{
    struct gap_case {
        std::int64_t gap;
        std::vector<std::uint8_t> bytes;
    };
    // An escape is a 0, which half a gap between different primes cannot be, followed by the half
    // with its low byte first: 1550 / 2 = 775 = 0x0307 gives 00 07 03. The two bytes hold halves
    // up to 65535, hence 131070 as the largest gap.
    for (const gap_case& c : {gap_case{2, {1}}, {4, {2}}, {254, {127}}, {510, {255}}, {512, {0, 0, 1}},
                              {514, {0, 1, 1}}, {1550, {0, 0x07, 0x03}}, {131070, {0, 0xFF, 0xFF}}}) {
        SCOPED_TRACE(c.gap);
        EXPECT_EQ(gap_bytes(c.gap), c.bytes);
        EXPECT_EQ(read_gap(c.bytes.data()), c.gap);
    }
}

// A block of 101, 103, 107, 109 and then 621, 1000 beyond the largest
// one-byte gap: from base 97 its bytes are 02 01 02 01 00 00 01 (gap 512)
// and then gap 380 (half 190).
struct block_fixture {
    std::vector<std::uint8_t> bytes{2, 1, 2, 1, 0, 0, 1, 190};
    // Eight bytes, six gaps, base 97 and last value 1001: 97 + 4 + 2 + 4 + 2 + 512 + 380 = 1001.
    prime_block block{0, 8, 6, 97, 1001, 0};
    const std::vector<std::int64_t> values{101, 103, 107, 109, 621, 1001};

    std::vector<std::int64_t> expand(std::size_t room, bool& matches) const
    {
        block_expander expander(block, bytes.data());
        std::vector<std::int64_t> out;
        std::vector<std::int64_t> piece(room);
        while (const std::size_t n = expander.expand(piece.data(), room)) out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        matches = expander.matches_block();
        return out;
    }
};

TEST(BlockExpander, GivesTheBlocksPrimesInPiecesOfAnySize)
{
    block_fixture fixture;
    // Room 5 ends a piece right after the escaped gap; room 6 takes exactly the whole block, after
    // which one more call has to give nothing.
    for (const std::size_t room : {1U, 2U, 5U, 6U, 100U}) {
        SCOPED_TRACE(room);
        bool matches = false;
        EXPECT_EQ(fixture.expand(room, matches), fixture.values);
        EXPECT_TRUE(matches);
    }
}

// Twenty gaps with one gap of 1000 (an escape) at position `at`, from base 1.
struct escaped_block {
    std::vector<std::uint8_t> bytes;
    std::vector<std::int64_t> values;
    prime_block block;

    explicit escaped_block(std::size_t at)
    {
        std::int64_t value = 1;
        for (std::size_t k = 0; k < 20; ++k) {
            // The other gaps run 2, 4, 6, 8, 10 over and over, one byte each, so the block has 19
            // + 3 = 22 bytes. Its values need not be prime, since expanding only adds.
            const std::int64_t gap = k == at ? 1000 : 2 * static_cast<std::int64_t>(1 + k % 5);
            const std::vector<std::uint8_t> gap_bytes_k = gap_bytes(gap);
            bytes.insert(bytes.end(), gap_bytes_k.begin(), gap_bytes_k.end());
            values.push_back(value += gap);
        }
        block = {0, static_cast<std::int64_t>(bytes.size()), 20, 1, value, 0};
    }
};

TEST(BlockExpander, FindsAnEscapeAtEveryPlaceOfAWordInEveryPieceSize)
{
    // An escape at 6 takes bytes 6 to 8 and so crosses from the first eight bytes into the next;
    // at 19 it ends the block.
    for (std::size_t at = 0; at < 20; ++at) {
        for (const std::size_t room : {1U, 3U, 7U, 8U, 9U, 16U, 64U}) {
            SCOPED_TRACE(testing::Message() << "escape at " << at << ", room " << room);
            const escaped_block fixture(at);
            block_expander expander(fixture.block, fixture.bytes.data());
            std::vector<std::int64_t> out;
            std::vector<std::int64_t> piece(room);
            while (const std::size_t n = expander.expand(piece.data(), room))
                out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_EQ(out, fixture.values);
            EXPECT_TRUE(expander.matches_block());
        }
    }
}

TEST(BlockExpander, RefusesBytesThatDoNotMatchTheBlock)
{
    struct damage_case {
        const char* what;
        void (*damage)(block_fixture&);
    };
    // Cases that add or drop bytes adjust the block's length too, so the length alone does not
    // give them away: one gap more makes seven against a count of 6. The changed first gap keeps
    // the count but ends at 1003 instead of 1001.
    for (const damage_case c : {
             damage_case{"one gap more", [](block_fixture& f) { f.bytes.push_back(1), ++f.block.bytes; }},
             {"one gap fewer", [](block_fixture& f) { f.bytes.pop_back(), --f.block.bytes; }},
             {"a gap changed", [](block_fixture& f) { f.bytes[0] = 3; }},
             {"an escape cut short", [](block_fixture& f) { f.bytes = {2, 1, 2, 1, 0, 0}, f.block.bytes = 6; }},
             {"an escape as the last byte", [](block_fixture& f) { f.bytes.back() = 0; }},
             {"a count too high", [](block_fixture& f) { ++f.block.count; }},
         }) {
        SCOPED_TRACE(c.what);
        block_fixture fixture;
        c.damage(fixture);
        bool matches = true;
        fixture.expand(4, matches);
        EXPECT_FALSE(matches);
    }
}

TEST(BlockChecksum, SeesTwoGapsTradedAndEachByteChanged)
{
    // 77 bytes: two rounds of the four eight-byte lanes, and a tail.
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < 77; ++i) bytes.push_back(static_cast<std::uint8_t>(1 + (i * 7) % 5));
    const std::uint64_t original = block_checksum(bytes.data(), bytes.size());
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        std::vector<std::uint8_t> changed = bytes;
        ++changed[i];
        EXPECT_NE(block_checksum(changed.data(), changed.size()), original) << "byte " << i << " changed";
        // Trading equal bytes changes nothing, so the checksum would rightly stay the same.
        if (bytes[i] == bytes[i + 1]) continue;
        // Trading two one-byte gaps keeps a block's count, length and last value, so it takes the
        // checksum to notice.
        std::vector<std::uint8_t> traded = bytes;
        std::swap(traded[i], traded[i + 1]);
        EXPECT_NE(block_checksum(traded.data(), traded.size()), original) << "bytes " << i << " and " << i + 1 << " traded";
    }
    std::vector<std::uint8_t> lanes_traded = bytes;
    std::swap_ranges(lanes_traded.begin(), lanes_traded.begin() + 8, lanes_traded.begin() + 8);
    EXPECT_NE(block_checksum(lanes_traded.data(), lanes_traded.size()), original) << "two lanes' words traded";
    EXPECT_NE(block_checksum(bytes.data(), bytes.size() - 1), original) << "one byte fewer";
}

}  // namespace
