#include "compact_primes.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace prvosito {

std::uint64_t block_checksum(const std::uint8_t* bytes, std::size_t count)
{
    // FNV-1a's step on whole words, in four lanes so that the multiplies do
    // not wait for one another, then the lanes and the tail mixed together.
    constexpr std::uint64_t PRIME = 0x100000001b3;
    std::uint64_t lanes[4] = {0xcbf29ce484222325 ^ count, 0x84222325cbf29ce4, 0x9e3779b97f4a7c15, 0xbf58476d1ce4e5b9};
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i + 8 * lane, sizeof word);
            lanes[lane] = (lanes[lane] ^ word) * PRIME;
        }
    }
    std::uint64_t hash = lanes[0];
    for (std::size_t lane = 1; lane < 4; ++lane) hash = (hash ^ lanes[lane]) * PRIME;
    for (; i < count; ++i) hash = (hash ^ bytes[i]) * PRIME;
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccd;
    return hash ^ (hash >> 33);
}

block_expander::block_expander(const prime_block& block, const std::uint8_t* bytes)
    : block_(block), next_(bytes), end_(bytes + block.bytes), value_(block.base)
{
}

namespace {

// True when one of the word's eight bytes is zero, that is an escape.
constexpr bool has_zero_byte(std::uint64_t word)
{
    return ((word - 0x0101010101010101) & ~word & 0x8080808080808080) != 0;
}

}  // namespace

std::size_t block_expander::expand(std::int64_t* out, std::size_t room)
{
    room = std::min(room, static_cast<std::size_t>(block_.count - expanded_));
    std::size_t written = 0;
    std::int64_t value = value_;
    const std::uint8_t* next = next_;
    while (written < room && next < end_) {
        // Eight gaps at a time while none is an escape: one load, and the
        // adds and stores unrolled with no test per prime. The escape is
        // taken only beyond 3 * 10^11, and even near 10^18 for a few primes
        // in a million.
        if (room - written >= 8 && end_ - next >= 8) {
            std::uint64_t word;
            std::memcpy(&word, next, sizeof word);
            if (!has_zero_byte(word)) {
                for (std::size_t j = 0; j < 8; ++j) {
                    value += static_cast<std::int64_t>(2 * ((word >> (8 * j)) & 0xFF));
                    out[written + j] = value;
                }
                written += 8;
                next += 8;
                continue;
            }
        }
        // One gap at a time: an escape, or the last few of a block.
        const std::ptrdiff_t width = *next != 0 ? 1 : static_cast<std::ptrdiff_t>(MAX_GAP_BYTES);
        if (end_ - next < width) {
            broken_ = true;
            break;
        }
        value += read_gap(next);
        next += width;
        out[written++] = value;
    }
    value_ = value;
    next_ = next;
    expanded_ += static_cast<std::int64_t>(written);
    return written;
}

bool block_expander::matches_block() const
{
    return !broken_ && expanded_ == block_.count && next_ == end_ && value_ == block_.last_prime;
}

}  // namespace prvosito
