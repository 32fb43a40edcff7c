// The sieving kernel: the odd primes of consecutive ranges of numbers.
//
// Each byte stands for thirty numbers on the mod-30 wheel (wheel.hpp).
// Where the time goes decides the rest. A strike costs least in the
// first-level cache, but a prime that only strikes a few times in a
// stretch of bytes costs more entering and leaving its loop than striking.
// So several segments are sieved at once into a window sized to the
// second-level cache, in tiles sized to the first (both given by the
// caller, as read off the machine): each tile starts as the pre-sieve's
// patterns (presieve.hpp); the primes below a third of a tile then strike
// it in whole turns of the wheel; every larger prime strikes the whole
// window in one pass; and the primes that strike less than once a window
// wait in buckets (buckets.hpp). The strike loops are in strikes.hpp. The
// window is then read out a range at a time into the caller's array
// (readout.hpp).
//
// This room knows nothing of files, threads or progress, and its library
// links nothing that could reach them; the tests check it against a plain
// sieve.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "buckets.hpp"
#include "cpu_features.hpp"
#include "readout.hpp"
#include "tunables.hpp"

namespace prvosito {

// Distance between the first numbers of two consecutive segments of a
// worker: the most numbers one range of the kernel may hold.
inline constexpr std::int64_t SEGMENT_SPAN = std::int64_t{1} << 20;

// What a kernel is fitted to: the cache sizes that shape its window and
// tiles, and the instruction sets of its hot paths.
struct kernel_setup {
    cache_sizes caches;
    kernel_paths paths;
};

class odd_prime_sieve {
public:
    // The most odd numbers one range may hold: one segment.
    static constexpr std::int64_t BLOCK_ODDS = SEGMENT_SPAN / 2;

    // Sieves the numbers from `first` to `last`; ranges must then be passed
    // in ascending order without gaps from `first`, none beyond `last`.
    odd_prime_sieve(const std::vector<std::int32_t>& base_primes, std::int64_t first, std::int64_t last,
                    const kernel_setup& setup);

    // Numbers one window holds: whole segments, as many as fit the share of
    // the second-level cache that tunables.hpp gives it.
    std::int64_t window_span() const { return static_cast<std::int64_t>(window_segments_) * SEGMENT_SPAN; }
    std::size_t tile_bytes() const { return tile_bytes_; }

    // The most primes one range may hold, 3 and 5 included: at most 8 of
    // any 30 consecutive numbers are prime to 30.
    static constexpr std::size_t MOST_PRIMES = static_cast<std::size_t>(SEGMENT_SPAN / 30 + 1) * 8 + 2;

    // Writes the primes of [low, high] (low odd, at most one segment) into
    // `out`, ascending, and returns the end of them; `out` must have room
    // for MOST_PRIMES and READOUT_SLACK values more. Several segments are
    // sieved at once into a window, which is then read out a range at a
    // time by the setup's read-out path (readout.hpp), in runs of about a
    // thousand values (READOUT_RUN_WORDS): take(first, last) is called on
    // each run as soon as it is written, while it is still in the
    // first-level cache.
    template <class Take>
    std::int64_t* write_primes(std::int64_t low, std::int64_t high, std::int64_t* out, Take&& take)
    {
        std::int64_t* run = out;
        const std::size_t words = begin_range(low, high, out);
        for (std::size_t w = 0; w < words; w += READOUT_RUN_WORDS) {
            out = read_out(paths_.readout, range_bytes_ + 8 * w, std::min(READOUT_RUN_WORDS, words - w),
                           range_first_value_ + 240 * static_cast<std::int64_t>(w), out);
            take(static_cast<const std::int64_t*>(run), static_cast<const std::int64_t*>(out));
            run = out;
        }
        unclip_range(range_bytes_);
        return out;
    }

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
        std::size_t small = 0;   // strikers[0, small) strike tile by tile
        std::size_t dense = 0;   // strikers[0, dense) can strike whole turns in a window
    };

    // Sieves the bytes from the one of `low` to at least `last` into the
    // window: as many segments as it holds, none beyond the last number.
    void sieve_window(std::int64_t low, std::uint64_t last);
    // Pre-sieves and strikes the small primes in one tile of the window.
    void sieve_tile(std::uint64_t first, std::size_t count);
    // Strikes the primes of residue class R, strikers [from, to), from their
    // next multiples up to byte `count` of the run that starts at byte `first`.
    template <std::size_t R>
    void strike_class(std::uint8_t* bytes, std::uint64_t first, std::uint64_t count, std::size_t from, std::size_t to);
    // Sieves the window that holds [low, high] if it is not the current one,
    // writes 3 and 5 at `out` when they are in the range (they have no bit),
    // clips the range's bytes and returns the words to read; out is moved
    // past what it wrote.
    std::size_t begin_range(std::int64_t low, std::int64_t high, std::int64_t*& out);
    // Clears the bits of the edge bytes outside [low, high] and the bytes
    // after the range up to a whole word, keeping what they held for
    // unclip_range; returns the words to read.
    std::size_t clip_range(std::uint8_t* bytes, std::int64_t low, std::int64_t high);
    void unclip_range(std::uint8_t* bytes);

    kernel_paths paths_;
    std::size_t window_segments_;
    std::size_t tile_bytes_;
    std::size_t small_prime_limit_;  // primes below it strike tile by tile
    // The window's bytes, with slack before and after for the strikes of
    // small primes that overrun a tile (see strike_small).
    std::vector<std::uint8_t> window_;
    std::uint8_t* window_bytes_;
    std::uint64_t window_first_ = ~std::uint64_t{0};  // byte numbers of the window's first and last bytes
    std::uint64_t window_last_ = 0;
    std::uint64_t last_byte_;  // the byte of the last number to sieve
    std::uint8_t* range_bytes_ = nullptr;  // the range being read out: its first byte, and that byte's first number
    std::int64_t range_first_value_ = 0;
    std::array<residue_class, 8> classes_;
    bucket_sieve buckets_;  // the primes that strike less than once a window
    // Consecutive windows share a byte; its final bits are kept from the
    // one window to the next, since the strikes in it are not repeated.
    std::uint64_t kept_byte_number_ = ~std::uint64_t{0};
    std::uint8_t kept_byte_ = 0;
    // What clip_range overwrote: the edge bytes and the word after the range.
    std::size_t clip_count_ = 0;
    std::uint8_t clip_first_ = 0, clip_last_ = 0;
    std::array<std::uint8_t, 16> clip_after_{};
};

}  // namespace prvosito
