// The mod-30 wheel that the kernel's bytes are laid out on: byte b stands
// for the thirty numbers from 30 b, one bit for each of the eight residues
// prime to 30, so the multiples of 2, 3 and 5 take neither room nor work.
// Every part of the sieve that touches a bit (the pre-sieve, the strikes,
// the read-out) reads the layout from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace prvosito::wheel {

// Bit j of a byte stands for the number 30 b + RESIDUES[j].
inline constexpr std::uint64_t RESIDUES[8] = {1, 7, 11, 13, 17, 19, 23, 29};
// From one residue prime to 30 to the next (29 to 31 for the last).
inline constexpr std::uint64_t GAPS[8] = {6, 4, 2, 4, 2, 4, 6, 2};

// The bit of a number prime to 30.
constexpr std::size_t residue_index(std::uint64_t n)
{
    std::size_t j = 0;
    while (RESIDUES[j] != n % 30) ++j;
    return j;
}

// How a prime p = 30 q + RESIDUES[r] walks the wheel. Its multiple p m with
// m = RESIDUES[k] (mod 30) lies in bit bit[r][k] of its byte; the next
// multiple it strikes, p (m + GAPS[k]), lies q GAPS[k] + carry[r][k] bytes
// further on. One turn of eight strikes advances exactly p bytes.
struct walk_table {
    std::uint8_t bit[8][8];
    std::uint8_t carry[8][8];
};

inline constexpr walk_table WALK = [] {
    walk_table t{};
    for (std::size_t r = 0; r < 8; ++r) {
        for (std::size_t k = 0; k < 8; ++k) {
            const std::uint64_t rest = RESIDUES[r] * RESIDUES[k] % 30;
            t.bit[r][k] = static_cast<std::uint8_t>(residue_index(rest));
            t.carry[r][k] = static_cast<std::uint8_t>((rest + RESIDUES[r] * GAPS[k]) / 30);
        }
    }
    return t;
}();

// The mask that clears the bit of p m, for p = 30 q + RESIDUES[r] and m at wheel position k.
constexpr std::uint8_t clear_mask(std::size_t r, std::size_t k)
{
    return static_cast<std::uint8_t>(~(1u << WALK.bit[r][k]));
}

// Bytes from p m to p (m + GAPS[k]).
constexpr std::uint64_t step(std::size_t r, std::size_t k, std::uint64_t q)
{
    return q * GAPS[k] + WALK.carry[r][k];
}

// A prime small enough to test by division at compile time.
constexpr bool is_small_prime(std::uint64_t n)
{
    if (n < 2) return false;
    for (std::uint64_t d = 2; d * d <= n; ++d) {
        if (n % d == 0) return false;
    }
    return true;
}

}  // namespace prvosito::wheel
