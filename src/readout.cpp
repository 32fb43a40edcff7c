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
// first number, one byte each, ascending, the rest zero.
constexpr auto BYTE_OFFSETS = [] {
    std::array<std::uint64_t, 256> table{};
    for (std::size_t b = 0; b < 256; ++b) {
        int place = 0;
        for (std::size_t j = 0; j < 8; ++j)
            if ((b >> j & 1) != 0) table[b] |= std::uint64_t{RESIDUES[j]} << (8 * place++);
    }
    return table;
}();

// A byte at a time with no branch but a rare one: the first four offsets
// of its table entry widened to 64-bit values in one vector, added to the
// byte's first number and stored whole, the pointer moved on by the byte's
// count, so the values past it are overwritten by the next byte's. A byte
// with more than four primes (one in three hundred near 10^10, more in the
// first millions) stores its last four too. On a Zen 3 with a 32 KiB
// first-level cache, a segment's words near 2.4e10 read alone: 0.58 ns
// per prime, against 1.25 for the bit loop and 0.69 for packing a half
// word's offsets into one 64-bit word first (four table look-ups shifted
// into place, two vectors stored; a branch for the one half word in
// twenty with more than eight primes); among the first millions, 0.49
// against 1.6 for both. Inside the kernel, 200 segments at 2.4e10 with
// the gap counts, fastest of 49 runs alternated: 42.0 ms, against 43.2
// for the half words and 52.2 for the bit loop (fastest of 35). A table
// per byte of the word, with the byte's thirty added in, measured the
// same as adding thirty to the vector of its first number, which keeps
// the table at 2 KiB.
[[gnu::target("avx2,popcnt")]] std::int64_t* read_out_avx2(const std::uint8_t* bytes, std::size_t words,
                                                           std::int64_t first_value, std::int64_t* out)
{
    const __m256i step = _mm256_set1_epi64x(30);
    __m256i base = _mm256_set1_epi64x(first_value);
    for (std::size_t b = 0; b < 8 * words; ++b) {
        const unsigned bits = bytes[b];
        const std::uint64_t offsets = BYTE_OFFSETS[bits];
        const __m128i first_four = _mm_cvtsi32_si128(static_cast<int>(static_cast<std::uint32_t>(offsets)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_add_epi64(base, _mm256_cvtepu8_epi64(first_four)));
        const int count = std::popcount(bits);
        if (count > 4) [[unlikely]] {
            const __m128i last_four = _mm_cvtsi32_si128(static_cast<int>(offsets >> 32));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), _mm256_add_epi64(base, _mm256_cvtepu8_epi64(last_four)));
        }
        out += count;
        base = _mm256_add_epi64(base, step);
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
