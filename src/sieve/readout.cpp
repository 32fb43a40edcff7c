#include "readout.hpp"

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstring>

namespace prvosito {

namespace {

constexpr std::uint8_t RESIDUES[8] = {1, 7, 11, 13, 17, 19, 23, 29};

// The value of bit b of a 64-bit word of bytes, counted from the word's first number.
constexpr auto WORD_BIT_VALUES = [] {
    std::array<std::uint16_t, 64> values{};
    for (std::size_t b = 0; b < 64; ++b) values[b] = static_cast<std::uint16_t>(30 * (b / 8) + RESIDUES[b % 8]);
    return values;
}();

std::uint64_t load_word(const std::uint8_t* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// One value per set bit, each in a loop step of its own: a count of
// trailing zeros, a table look-up, the clearing of the bit. Every word's
// loop ends at an unpredictable point, about one misprediction per dozen
// primes at 10^10.
std::int64_t* read_out_bit_loop(const std::uint8_t* bytes, std::size_t words, std::int64_t first_value, std::int64_t* out)
{
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t bits = load_word(bytes + 8 * w);
        const std::int64_t word_low = first_value + 240 * static_cast<std::int64_t>(w);
        for (; bits != 0; bits &= bits - 1) *out++ = word_low + WORD_BIT_VALUES[static_cast<unsigned>(std::countr_zero(bits))];
    }
    return out;
}

// For each value of a byte, the offsets of its set bits from the byte's
// first number, one byte each, ascending, the rest zero: the first four in
// one table, the last four (for the rare byte with more) in another, so
// that the common path loads only the four bytes it widens.
struct byte_offset_tables {
    std::array<std::uint32_t, 256> first_four{}, last_four{};
};
constexpr byte_offset_tables BYTE_OFFSETS = [] {
    byte_offset_tables tables;
    for (std::size_t b = 0; b < 256; ++b) {
        std::size_t place = 0;
        for (std::size_t j = 0; j < 8; ++j) {
            if ((b >> j & 1) == 0) continue;
            std::uint32_t& entry = place < 4 ? tables.first_four[b] : tables.last_four[b];
            entry |= std::uint32_t{RESIDUES[j]} << (8 * (place++ % 4));
        }
    }
    return tables;
}();

// Four offsets of a table entry as values after the number in every lane of `base`.
[[gnu::target("avx2")]] [[gnu::always_inline]] inline __m256i widen(std::uint32_t offsets, __m256i base)
{
    return _mm256_add_epi64(base, _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(offsets))));
}

// The values of one byte's primes, whose first number is in every lane of
// `base`, written at `out`; returns the end of them.
[[gnu::target("avx2,popcnt")]] [[gnu::always_inline]] inline std::int64_t* read_byte(unsigned bits, __m256i base,
                                                                                   std::int64_t* out)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), widen(BYTE_OFFSETS.first_four[bits], base));
    const auto count = static_cast<std::size_t>(std::popcount(bits));
    if (count > 4) [[unlikely]]
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), widen(BYTE_OFFSETS.last_four[bits], base));
    return out + count;
}

// A byte at a time with no branch but a rare one: the first four offsets
// of the byte's entry widened to 64-bit values in one vector, added to the
// byte's first number and stored whole, the pointer moved on by the byte's
// count, so the values past it are overwritten by the next byte's. A byte
// with more than four primes (one in three hundred near 10^10, more in the
// first millions) stores its last four too. The eight bytes of a word are
// written out one after another with the word's eight first numbers in
// registers, so that a byte costs ten instructions and no loop of its
// own. On a Zen 3 with a 32 KiB first-level cache, a segment's words near
// 2.4e10 read alone: 0.58 ns per prime a byte at a time in a loop, against
// 1.25 for the bit loop and 0.69 for packing a half word's offsets into one
// 64-bit word first (four table look-ups shifted into place, two vectors
// stored; a branch for the one half word in twenty with more than eight
// primes); among the first millions, 0.49 against 1.6 for both. Inside the
// kernel, 200 segments at 2.4e10 with the gap counts, fastest of 49 runs
// alternated: 42.0 ms, against 43.2 for the half words and 52.2 for the
// bit loop (fastest of 35). The word at a time, 1000 segments at 1.2e10 on
// one pinned processor, fastest of 72 runs alternated: the read-out 23-24
// ms against 28 ms for the loop of bytes (15 instructions a byte); with
// each byte's count from a 256-byte table instead of popcount it took 40
// ms, and with the table entry's eight bytes loaded for the rare branch in
// every byte 26 ms. A table per byte of the word, with the byte's thirty
// added in, measured the same as adding thirty to the vector of its first
// number, which keeps the tables at 2 KiB.
[[gnu::target("avx2,popcnt")]] std::int64_t* read_out_avx2(const std::uint8_t* bytes, std::size_t words,
                                                           std::int64_t first_value, std::int64_t* out)
{
    const __m256i step = _mm256_set1_epi64x(30);
    __m256i base = _mm256_set1_epi64x(first_value);
    for (const std::uint8_t* const end = bytes + 8 * words; bytes != end; bytes += 8) {
        for (std::size_t b = 0; b < 8; ++b) {
            out = read_byte(bytes[b], base, out);
            base = _mm256_add_epi64(base, step);
        }
    }
    return out;
}

}  // namespace

std::int64_t* read_out(readout_path path, const std::uint8_t* bytes, std::size_t words, std::int64_t first_value,
                       std::int64_t* out)
{
    switch (path) {
    case readout_path::avx2: return read_out_avx2(bytes, words, first_value, out);
    default: return read_out_bit_loop(bytes, words, first_value, out);
    }
}

}  // namespace prvosito
