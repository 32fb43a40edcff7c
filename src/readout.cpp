#include "readout.hpp"

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstring>

namespace prvosito {

namespace {

constexpr std::uint8_t RESIDUES[8] = {1, 7, 11, 13, 17, 19, 23, 29};

// The value of bit b of a run of bytes, counted from the run's first number;
// bit 32 of a half word (a zero half) reads as 0, written beyond the end.
template <std::size_t BITS>
constexpr std::array<std::uint16_t, BITS + 1> BIT_VALUES = [] {
    std::array<std::uint16_t, BITS + 1> values{};
    for (std::size_t b = 0; b < BITS; ++b) values[b] = static_cast<std::uint16_t>(30 * (b / 8) + RESIDUES[b % 8]);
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
        for (; bits != 0; bits &= bits - 1) *out++ = word_low + BIT_VALUES<64>[static_cast<unsigned>(std::countr_zero(bits))];
    }
    return out;
}

// The values of a half word eight at a time, whatever its count: those
// past its last bit are overwritten by the next half (or lie in the slack).
// Alone, as a path of its own (BMI1), it measured slower than the bit loop
// inside the kernel (200 segments at 2.4e10: 52-65 ms against 45-48),
// though faster on a segment's words read alone; here it serves the rare
// half word with more than eight primes.
[[gnu::target("popcnt,bmi,bmi2"), gnu::always_inline]] inline std::int64_t* read_out_half(std::uint32_t bits, std::int64_t low,
                                                                                          std::int64_t* out)
{
    const int count = std::popcount(bits);
    std::int64_t* o = out;
    do {
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            o[j] = low + BIT_VALUES<32>[static_cast<unsigned>(std::countr_zero(bits))];
            bits &= bits - 1;
        }
        o += 8;
    } while (bits != 0);
    return out + count;
}

// For byte k of a half word and each of its 256 values, the offsets from
// the half's first number of its set bits, one byte each, ascending, the
// rest zero.
constexpr auto BYTE_OFFSETS = [] {
    std::array<std::array<std::uint64_t, 256>, 4> table{};
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::size_t b = 0; b < 256; ++b) {
            std::uint64_t packed = 0;
            int place = 0;
            for (std::size_t j = 0; j < 8; ++j) {
                if ((b >> j & 1) == 0) continue;
                packed |= std::uint64_t{30 * k + RESIDUES[j]} << (8 * place++);
            }
            table[k][b] = packed;
        }
    }
    return table;
}();

// A half word's offsets packed into one 64-bit word from four table
// look-ups, each shifted past the bits before it, then widened to eight
// 64-bit values in two vectors and stored whole: no branch but the one for
// a half of more than eight primes, which has no room in the word and
// takes the loop above (one half in twenty near 10^10). On a Zen 3 with a
// 32 KiB first-level cache, 200 segments at 2.4e10, fastest of 35 runs
// alternated: sieving alone 30.7 ms, with this read-out 38.0 ms, with the
// bit loop 44.0 ms; a segment's words read alone, 0.68 ns per prime
// against 1.25.
[[gnu::target("popcnt,bmi,bmi2,avx2"), gnu::always_inline]] inline std::int64_t* read_out_packed_half(std::uint32_t bits,
                                                                                                     std::int64_t low,
                                                                                                     std::int64_t* out)
{
    const int count = std::popcount(bits);
    if (count > 8) return read_out_half(bits, low, out);
    const unsigned b0 = bits & 0xFF, b1 = bits >> 8 & 0xFF, b2 = bits >> 16 & 0xFF, b3 = bits >> 24;
    const unsigned at1 = static_cast<unsigned>(std::popcount(b0)), at2 = at1 + static_cast<unsigned>(std::popcount(b1)),
                   at3 = at2 + static_cast<unsigned>(std::popcount(b2));
    // A shift of 64 (eight primes before a byte that then holds none) is
    // taken modulo 64 by the processor's shift, of a byte's empty entry.
    const std::uint64_t packed = BYTE_OFFSETS[0][b0] | BYTE_OFFSETS[1][b1] << (8 * at1 & 63) |
                                 BYTE_OFFSETS[2][b2] << (8 * at2 & 63) | BYTE_OFFSETS[3][b3] << (8 * at3 & 63);
    const __m256i base = _mm256_set1_epi64x(low);
    const __m128i offsets = _mm_cvtsi64_si128(static_cast<long long>(packed));
    const __m256i first = _mm256_add_epi64(base, _mm256_cvtepu8_epi64(offsets));
    const __m256i second = _mm256_add_epi64(base, _mm256_cvtepu8_epi64(_mm_srli_si128(offsets, 4)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), second);
    return out + count;
}

[[gnu::target("popcnt,bmi,bmi2,avx2")]] std::int64_t* read_out_avx2(const std::uint8_t* bytes, std::size_t words,
                                                                    std::int64_t first_value, std::int64_t* out)
{
    for (std::size_t w = 0; w < words; ++w) {
        const std::uint64_t bits = load_word(bytes + 8 * w);
        const std::int64_t word_low = first_value + 240 * static_cast<std::int64_t>(w);
        out = read_out_packed_half(static_cast<std::uint32_t>(bits), word_low, out);
        out = read_out_packed_half(static_cast<std::uint32_t>(bits >> 32), word_low + 120, out);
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
