// The sieving kernel: the odd primes of consecutive ranges of numbers.
//
// Each byte stands for thirty numbers, one bit for each of the eight residues
// prime to 30, so multiples of 2, 3 and 5 take no room and no work. Where the
// time goes decides the rest. A strike costs least in the first-level cache,
// but a prime that only strikes a few times in a stretch of bytes costs more
// entering and leaving its loop than striking. So several segments are
// sieved at once into a window sized to the second-level cache, in tiles
// sized to the first (both read at start, cpu_features.hpp): the multiples
// of 7 to 163 come from and-ing repeating patterns into each tile, with the
// widest vectors the processor has; the primes below a third of a tile then
// strike it in whole unrolled turns of the wheel; every larger prime strikes
// the whole window in one pass (one multiple at a time when a turn is
// longer than the window); and the primes that strike less than once a
// window wait in buckets for the window of their next multiple (Oliveira e
// Silva's bucket sieve), so a window never touches those that miss it. The
// worker's ranges are then read out of the window one segment at a time.
// The kernel knows nothing of files, threads or progress: the worker is
// built on it, and the tests check it against a plain sieve.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cpu_features.hpp"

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

// This machine's cache sizes and the fastest paths its processor runs.
kernel_setup machine_kernel_setup();

class odd_prime_sieve {
public:
    // The most odd numbers one range may hold: one segment.
    static constexpr std::int64_t BLOCK_ODDS = SEGMENT_SPAN / 2;

    // Sieves the numbers from `first` to `last`; ranges must then be passed
    // in ascending order without gaps from `first`, none beyond `last`.
    // The setup is the machine's unless a test or benchmark pins one.
    odd_prime_sieve(const std::vector<std::int32_t>& base_primes, std::int64_t first, std::int64_t last,
                    const kernel_setup& setup = machine_kernel_setup());

    // Numbers one window holds: whole segments, as many as fit the share of
    // the second-level cache that tunables.hpp gives it.
    std::int64_t window_span() const { return static_cast<std::int64_t>(window_segments_) * SEGMENT_SPAN; }
    std::size_t tile_bytes() const { return tile_bytes_; }

    // Calls visit(prime) for each prime of [low, high] (low odd, at most
    // one segment) in ascending order. Several segments are sieved at once
    // into a window and then read out a range at a time. The primes are
    // read out of 64-bit words with count-trailing-zeros, and the
    // caller's work on each is inlined into that loop, so no array of
    // primes is built in between.
    template <class Visit>
    void for_each_prime(std::int64_t low, std::int64_t high, Visit&& visit)
    {
        const auto first = static_cast<std::uint64_t>(low) / 30;
        const auto last = static_cast<std::uint64_t>(high) / 30;
        if (first < window_first_ || last > window_last_) sieve_window(low, last);
        // 3 and 5 have no bit; they come before every number that has one.
        if (low <= 3 && 3 <= high) visit(std::int64_t{3});
        if (low <= 5 && 5 <= high) visit(std::int64_t{5});
        std::uint8_t* const bytes = window_bytes_ + (first - window_first_);
        const std::size_t words = clip_range(bytes, low, high);
        // Word by word, each word's primes in one short loop: per prime, a
        // tzcnt, a table look-up, the clearing of its bit and the caller's
        // work. Every word's loop ends at an unpredictable point (about one
        // misprediction per dozen primes at 10^10). Pairs of words, the low
        // one's bits first, measured the same: [3, 2.49e10] with the gap
        // histogram 5.20-5.57 s against 5.22-5.58 s, alternated; compiled
        // for BMI1 and BMI2 (tzcnt, blsr), 5.48-5.75 s against 5.30-5.51 s.
        const auto first_value = static_cast<std::int64_t>(30 * first);
        for (std::size_t w = 0; w < words; ++w) {
            std::uint64_t bits;
            std::memcpy(&bits, bytes + 8 * w, sizeof bits);
            const std::int64_t word_low = first_value + 240 * static_cast<std::int64_t>(w);
            for (; bits != 0; bits &= bits - 1)
                visit(word_low + WORD_BIT_VALUES[static_cast<unsigned>(std::countr_zero(bits))]);
        }
        unclip_range(bytes);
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

    // A base prime that strikes less than once a window: it waits in the
    // bucket of the block of bytes that its next multiple lies in, so that
    // a window touches only the primes that strike it.
    struct bucket_striker {
        std::uint64_t next_byte;
        std::uint32_t q;
        std::uint8_t residue;  // index of p's residue modulo 30
        std::uint8_t wheel;
    };
    // Moves the pending primes whose next multiples come within the buckets'
    // reach of byte `first` into their buckets.
    void fill_buckets(std::uint64_t first);
    // Strikes the bucket primes whose next multiples lie in the `count`
    // bytes of the window from byte `first`, and files each under its next.
    void strike_buckets(std::uint8_t* bytes, std::uint64_t first, std::uint64_t count);

    // Sieves the bytes from the one of `low` to at least `last` into the
    // window: as many segments as it holds, none beyond the last number.
    void sieve_window(std::int64_t low, std::uint64_t last);
    // Pre-sieves and strikes the small primes in one tile of the window.
    void sieve_tile(std::uint64_t first, std::size_t count);
    void copy_pattern(std::uint8_t* bytes, std::uint64_t first, std::size_t count);
    // Strikes the primes of residue class R, strikers [from, to), from their
    // next multiples up to byte `count` of the run that starts at byte `first`.
    template <std::size_t R>
    void strike_class(std::uint8_t* bytes, std::uint64_t first, std::uint64_t count, std::size_t from, std::size_t to);
    // Clears the bits of the edge bytes outside [low, high] and the bytes
    // after the range up to a whole word, keeping what they held for
    // unclip_range; returns the words to read.
    std::size_t clip_range(std::uint8_t* bytes, std::int64_t low, std::int64_t high);
    void unclip_range(std::uint8_t* bytes);

    // The value of bit b of a 64-bit word of bytes, counted from the word's first number.
    static constexpr std::array<std::uint16_t, 64> WORD_BIT_VALUES = [] {
        constexpr std::uint16_t residues[8] = {1, 7, 11, 13, 17, 19, 23, 29};
        std::array<std::uint16_t, 64> values{};
        for (std::size_t b = 0; b < 64; ++b) values[b] = static_cast<std::uint16_t>(30 * (b / 8) + residues[b % 8]);
        return values;
    }();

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
    std::array<residue_class, 8> classes_;
    // The bucket primes, ascending; those from pending_next_ on are in no
    // bucket yet, since their squares lie beyond the buckets' reach.
    std::vector<bucket_striker> pending_;
    std::size_t pending_next_ = 0;
    // A ring of buckets, one per block of block_bytes_ bytes: long enough
    // that no prime's next multiple lies a whole ring ahead.
    std::vector<std::vector<bucket_striker>> buckets_;
    std::vector<bucket_striker> emptied_;  // the bucket being struck, taken out of the ring
    std::uint64_t block_bytes_ = 1;
    // byte / block_bytes_ without a division (which measured a quarter
    // slower at 1e15): the reciprocal 2^(64 + s) / block_bytes_ rounded up,
    // with 2^s the largest power of two below the block, is close enough
    // that the high half of the product, shifted by s, is exact for every
    // byte below 2^62.
    std::uint64_t block_reciprocal_ = 0;
    int block_shift_ = 0;
    std::size_t bucket_of(std::uint64_t byte) const
    {
        __extension__ using wide = unsigned __int128;
        const auto high = static_cast<std::uint64_t>((static_cast<wide>(byte) * block_reciprocal_) >> 64);
        return static_cast<std::size_t>(high >> block_shift_) & (buckets_.size() - 1);
    }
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
