#include "compact_primes.hpp"

#include <cstring>

namespace prvosito {

std::uint64_t block_checksum(const std::uint8_t* bytes, std::size_t count)
{
    // FNV-1a's step on whole words, then a final mix of the bits.
    constexpr std::uint64_t PRIME = 0x100000001b3;
    std::uint64_t hash = 0xcbf29ce484222325 ^ count;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        hash = (hash ^ word) * PRIME;
    }
    for (; i < count; ++i) hash = (hash ^ bytes[i]) * PRIME;
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccd;
    return hash ^ (hash >> 33);
}

block_expander::block_expander(const prime_block& block, const std::uint8_t* bytes)
    : block_(block), next_(bytes), end_(bytes + block.bytes), value_(block.base)
{
}

std::size_t block_expander::expand(std::int64_t* out, std::size_t room)
{
    std::size_t written = 0;
    // One byte, one add and one store per prime; the escape is taken only
    // beyond 3 * 10^11, and even near 10^18 for a few primes in a million.
    while (written < room && expanded_ < block_.count && next_ < end_) {
        std::uint64_t half = *next_++;
        if (half == 0) {
            if (end_ - next_ < 2) {
                broken_ = true;
                break;
            }
            half = next_[0] | std::uint64_t{next_[1]} << 8;
            next_ += 2;
        }
        value_ += static_cast<std::int64_t>(2 * half);
        out[written++] = value_;
        ++expanded_;
    }
    return written;
}

bool block_expander::matches_block() const
{
    return !broken_ && expanded_ == block_.count && next_ == end_ && value_ == block_.last_prime;
}

}  // namespace prvosito
