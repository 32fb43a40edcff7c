// The pre-sieve's inner loop, compiled once for each vector width by the
// file of its instruction set; private to the pre-sieve (presieve.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace prvosito::presieve_detail {

// How many patterns a tile is the and of.
inline constexpr std::size_t GROUP_COUNT = 15;

// Each tile byte is the and of one byte of every pattern, a vector register
// at a time and stored once, so more patterns cost a load each and no extra
// pass over the tile. The vector's width is the only difference between
// the instruction sets. Returns the bytes done, a whole number of vectors;
// the caller finishes the rest a byte at a time.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline std::size_t and_patterns(std::uint8_t* bytes, const std::uint8_t* const* runs,
                                                       std::size_t count)
{
    using vector [[gnu::vector_size(WIDTH)]] = std::uint8_t;
    std::size_t b = 0;
    for (; b + WIDTH <= count; b += WIDTH) {
        vector chunk, next;
        std::memcpy(&chunk, runs[0] + b, WIDTH);
        for (std::size_t g = 1; g < GROUP_COUNT; ++g) {
            std::memcpy(&next, runs[g] + b, WIDTH);
            chunk &= next;
        }
        std::memcpy(bytes + b, &chunk, WIDTH);
    }
    return b;
}

std::size_t and_patterns_avx2(std::uint8_t* bytes, const std::uint8_t* const* runs, std::size_t count);
std::size_t and_patterns_avx512(std::uint8_t* bytes, const std::uint8_t* const* runs, std::size_t count);

}  // namespace prvosito::presieve_detail
