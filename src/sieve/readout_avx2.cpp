// The AVX2 read-out, for processors with AVX2 and POPCNT
// (cpu_runs(readout_path::avx2)): compiled for them by its attributes
// alone, so the rest of the binary stays portable.
#include <immintrin.h>

#include <array>
#include <bit>

#include "readout_variants.hpp"
#include "wheel.hpp"

namespace prvosito::readout_detail {

namespace {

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
            entry |= static_cast<std::uint32_t>(wheel::RESIDUES[j]) << (8 * (place++ % 4));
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
// registers, so that a byte costs ten instructions and no loop of its own.
// Against the bit loop, packing half words first, a loop of bytes, and a
// count from a table instead of popcount, this measured fastest on Zen 3
// (docs/measurements.md); one table for every byte of the word, with its
// thirty added in, measured the same and is eight times larger.
}  // namespace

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


}  // namespace prvosito::readout_detail
