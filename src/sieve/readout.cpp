// The bit loop, which every x86-64 runs, and the one place where the
// read-out's instruction set is chosen; the vector path is in
// readout_avx2.cpp.
#include "readout.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "readout_variants.hpp"
#include "wheel.hpp"

namespace prvosito {

namespace {

// The value of bit b of a 64-bit word of bytes, counted from the word's first number.
constexpr auto WORD_BIT_VALUES = [] {
    std::array<std::uint16_t, 64> values{};
    for (std::size_t b = 0; b < 64; ++b) values[b] = static_cast<std::uint16_t>(30 * (b / 8) + wheel::RESIDUES[b % 8]);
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

}  // namespace

std::int64_t* read_out(readout_path path, const std::uint8_t* bytes, std::size_t words, std::int64_t first_value,
                       std::int64_t* out)
{
    switch (path) {
    case readout_path::avx2: return readout_detail::read_out_avx2(bytes, words, first_value, out);
    default: return read_out_bit_loop(bytes, words, first_value, out);
    }
}

}  // namespace prvosito
