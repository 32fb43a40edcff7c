// The sieving kernel: the odd primes of consecutive ranges of numbers.
//
// Each byte stands for thirty numbers, one bit for each of the eight residues
// prime to 30, so multiples of 2, 3 and 5 take no room and no work, and a
// segment of 2^20 numbers takes 34 KiB, about the first-level cache.
// Multiples of the primes up to 59 come from and-ing repeating patterns;
// every other base prime strikes in unrolled turns of the wheel, or one
// multiple at a time when a turn is longer than a range. The kernel knows
// nothing of files, threads or progress: the worker is built on it, and the
// tests check it against a plain sieve.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace prvosito {

// Distance between the first numbers of two consecutive segments of a
// worker: the most numbers one range of the kernel may hold.
inline constexpr std::int64_t SEGMENT_SPAN = std::int64_t{1} << 20;

class odd_prime_sieve {
public:
    // The most odd numbers one range may hold: one segment.
    static constexpr std::int64_t BLOCK_ODDS = SEGMENT_SPAN / 2;

    // Ranges must then be passed in ascending order without gaps from `first`.
    odd_prime_sieve(const std::vector<std::int32_t>& base_primes, std::int64_t first);

    // Sieves [low, high] (low odd, at most one segment) and writes its primes
    // to `out` in ascending order, which needs room for (high - low) / 2 + 1
    // values. Returns the end of what it wrote.
    std::int64_t* primes_of_block(std::int64_t low, std::int64_t high, std::int64_t* out);

private:
    // A base prime p = 30 q + r and the multiple it strikes next: the byte
    // of that multiple and the residue of its cofactor on the wheel.
    struct striker {
        std::uint64_t next_byte;
        std::uint32_t q;
        std::uint8_t wheel;
    };
    // The base primes above the pre-sieved ones with one residue r modulo
    // 30, ascending; kept apart so that each residue's strikes are compiled
    // with their masks as constants.
    struct residue_class {
        std::vector<striker> strikers;
        std::size_t active = 0;  // strikers[0, active) have begun striking
        std::size_t dense = 0;   // strikers[0, dense) can strike whole turns in a range
    };

    // Leaves in bytes_ one set bit for each prime between the bytes `first`
    // and `last` (absolute byte numbers, both included).
    void sieve_bytes(std::uint64_t first, std::uint64_t last);
    void copy_pattern(std::uint64_t first, std::size_t count);
    // Strikes the primes of residue class R from their next multiples up to
    // byte `count` of the range that starts at byte `first`.
    template <std::size_t R>
    void strike_class(std::uint64_t first, std::uint64_t count);
    std::int64_t* extract(std::int64_t low, std::int64_t high, std::int64_t* out) const;

    std::vector<std::uint8_t> bytes_;
    std::array<residue_class, 8> classes_;
    // Consecutive ranges share a byte; its final bits are kept from the one
    // range to the next, since the strikes in it are not repeated.
    std::uint64_t kept_byte_number_ = ~std::uint64_t{0};
    std::uint8_t kept_byte_ = 0;
};

}  // namespace prvosito
