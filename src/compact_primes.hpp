// The layout of the worker files: primes as gaps, about one byte a prime.
//
// A worker file is a temporary that only this program reads back, so it
// need not hold 8-byte values: every prime but 2 is odd, so each gap is
// even, and half of it fits one byte for every gap below 512. The first gap
// that large follows 304,599,508,537; such a gap is written as an escape byte 0
// followed by the half-gap in two little-endian bytes, which holds every
// gap of the 64-bit range with room to spare (the largest below 2^64 is
// about 1,550). A file is a run of blocks. Each block's base and last
// prime, its count and its place in the file stay in the worker's memory,
// so the merge can expand any block on its own, on any thread, and check it
// against what the worker recorded: a block whose bytes do not match its
// checksum, or do not expand to exactly its count and last prime, has been
// cut or altered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace prvosito {

// The most bytes one gap takes.
inline constexpr std::size_t MAX_GAP_BYTES = 3;

// Appends one gap (even, from 2 up) and returns the end of what it wrote.
inline std::uint8_t* put_gap(std::uint8_t* out, std::int64_t gap)
{
    const auto half = static_cast<std::uint64_t>(gap) / 2;
    if (half - 1 < 255) {
        *out = static_cast<std::uint8_t>(half);
        return out + 1;
    }
    out[0] = 0;
    out[1] = static_cast<std::uint8_t>(half);
    out[2] = static_cast<std::uint8_t>(half >> 8);
    return out + 3;
}

// The gap whose bytes begin at `in`.
inline std::int64_t read_gap(const std::uint8_t* in)
{
    const std::uint64_t half = in[0] != 0 ? in[0] : in[1] | std::uint64_t{in[2]} << 8;
    return static_cast<std::int64_t>(2 * half);
}

// One block of a worker file, as its worker recorded it. Its bytes are the
// gaps of its primes from `base`: the prime before the block, or for a
// worker's first block an odd number just below its slice, so that every
// block expands the same way and needs nothing from the block before.
struct prime_block {
    std::int64_t file_offset = 0;  // where its bytes begin
    std::int64_t bytes = 0;
    std::int64_t count = 0;        // its primes
    std::int64_t base = 0;
    std::int64_t last_prime = 0;
    std::uint64_t checksum = 0;    // of its bytes, by block_checksum
};

// A checksum of a block's bytes, so that a change that keeps the count and
// the sum of the gaps (two gaps traded, say) is caught too. About 40 us
// for a block of 1 MiB (160 us with the multiplies in one chain).
std::uint64_t block_checksum(const std::uint8_t* bytes, std::size_t count);

// Everything a worker wrote to its file.
struct worker_file_index {
    std::vector<prime_block> blocks;
    std::int64_t prime_count = 0;
    std::int64_t bytes = 0;  // the file's length
};

// Expands a block's bytes back into its primes, piece by piece, so a large
// block needs no buffer of its own size.
class block_expander {
public:
    block_expander(const prime_block& block, const std::uint8_t* bytes);

    // Writes up to `room` of the block's next primes to `out`; returns how
    // many. Stops early at bytes that do not form a whole gap.
    std::size_t expand(std::int64_t* out, std::size_t room);
    // True once every prime was expanded and the bytes gave exactly the
    // block's count, its last prime and nothing more.
    bool matches_block() const;

private:
    const prime_block& block_;
    const std::uint8_t* next_;
    const std::uint8_t* const end_;
    std::int64_t value_;
    std::int64_t expanded_ = 0;
    bool broken_ = false;
};

}  // namespace prvosito
