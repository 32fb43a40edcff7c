// The kernel's strike loops, one per kind of prime, each for one residue
// class R of the prime modulo 30, so that its masks and byte carries are
// constants of the compiled loop. Private to the kernel (kernel.cpp): the
// window decides which prime takes which loop.
//
// - strike_small: primes of at least three turns of the wheel per tile,
//   tile by tile, whole turns only and no branch at the tile's edges;
// - strike_prime: the larger primes that still strike whole turns in a
//   window, unrolled a turn at a time and entered mid-turn;
// - strike_sparse: primes whose turn is longer than the window, one
//   multiple at a time.
//
// Each is forced inline into the kernel's loop over a residue class, as it
// would be if it lived in the kernel's own file: a call per prime and tile
// measured a fiftieth slower.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wheel.hpp"

namespace prvosito::strikes {

// Strikes one prime p = 30 q + RESIDUES[R] from byte i, wheel position k,
// up to byte `end`, and leaves i and k at the next multiple. The residue
// is a template argument, so each strike's mask and carry are constants.
// Whole turns run unrolled while they fit; the switch enters a turn at the
// prime's position and leaves it at the first multiple past `end`.
template <std::size_t R>
[[gnu::always_inline]] inline void strike_prime(std::uint8_t* bytes, std::uint64_t& next, std::size_t& wheel, std::uint64_t q, std::uint64_t end)
{
    // Local copies: a store through the byte pointer could alias the
    // references, so the compiler would reload them after every strike.
    std::uint64_t i = next;
    constexpr auto mask = [](std::size_t j) { return static_cast<std::uint8_t>(~(1u << wheel::WALK.bit[R][j])); };
    const auto step = [q](std::size_t j) { return q * wheel::GAPS[j] + wheel::WALK.carry[R][j]; };
    const std::uint64_t p = 30 * q + wheel::RESIDUES[R];
    // One strike at wheel position j, unless byte i is past the range; then
    // the prime's place is kept for the next range.
    const auto strike_at = [&](std::size_t j) {
        if (i >= end) {
            next = i;
            wheel = j;
            return false;
        }
        bytes[i] &= mask(j);
        i += step(j);
        return true;
    };
    for (std::size_t k = wheel;; k = 0) {
        switch (k) {
        case 0:
            for (std::uint64_t o1 = step(0), o2 = o1 + step(1), o3 = o2 + step(2), o4 = o3 + step(3),
                               o5 = o4 + step(4), o6 = o5 + step(5), o7 = o6 + step(6);
                 i + p <= end; i += p) {
                bytes[i] &= mask(0);
                bytes[i + o1] &= mask(1);
                bytes[i + o2] &= mask(2);
                bytes[i + o3] &= mask(3);
                bytes[i + o4] &= mask(4);
                bytes[i + o5] &= mask(5);
                bytes[i + o6] &= mask(6);
                bytes[i + o7] &= mask(7);
            }
            if (!strike_at(0)) return;
            [[fallthrough]];
        case 1: if (!strike_at(1)) return; [[fallthrough]];
        case 2: if (!strike_at(2)) return; [[fallthrough]];
        case 3: if (!strike_at(3)) return; [[fallthrough]];
        case 4: if (!strike_at(4)) return; [[fallthrough]];
        case 5: if (!strike_at(5)) return; [[fallthrough]];
        case 6: if (!strike_at(6)) return; [[fallthrough]];
        default: if (!strike_at(7)) return;
        }
    }
}

// Strikes a prime too large for a whole turn in a range one multiple at a
// time: a plain loop, cheaper here than entering the unrolled turn.
template <std::size_t R>
[[gnu::always_inline]] inline void strike_sparse(std::uint8_t* bytes, std::uint64_t& next, std::size_t& wheel, std::uint64_t q, std::uint64_t end)
{
    std::uint64_t i = next;
    std::size_t k = wheel;
    while (i < end) {
        bytes[i] &= static_cast<std::uint8_t>(~(1u << wheel::WALK.bit[R][k]));
        i += q * wheel::GAPS[k] + wheel::WALK.carry[R][k];
        k = (k + 1) % 8;
    }
    next = i;
    wheel = k;
}

// Strikes a small prime p = 30 q + RESIDUES[R] (below the small-prime limit of the tile)
// through a tile, like strike_prime but without a branch at the tile's
// edges. Its trick: it strikes whole turns of the wheel only, from the
// turn its next multiple lies in to the turn that `end` lies in. The
// strikes before that multiple hit composites already struck (or, in the
// window's first tile, the slack bytes before the window); those from
// `end` on hit the next tile before its patterns are copied in, or the
// slack after the window, so nothing sees them. Entering mid-turn and
// leaving at the first multiple past `end` would each cost a mispredicted
// branch per prime and tile; here only the loop's end is unpredictable.
template <std::size_t R>
[[gnu::always_inline]] inline void strike_small(std::uint8_t* bytes, std::uint64_t& next, std::size_t& wheel, std::uint64_t q, std::uint64_t end)
{
    if (next >= end) return;  // its square lies beyond this tile
    constexpr auto mask = [](std::size_t j) { return static_cast<std::uint8_t>(~(1u << wheel::WALK.bit[R][j])); };
    const auto step = [q](std::size_t j) { return static_cast<std::int64_t>(q * wheel::GAPS[j] + wheel::WALK.carry[R][j]); };
    const std::int64_t o1 = step(0), o2 = o1 + step(1), o3 = o2 + step(2), o4 = o3 + step(3), o5 = o4 + step(4),
                       o6 = o5 + step(5), o7 = o6 + step(6), p = static_cast<std::int64_t>(30 * q + wheel::RESIDUES[R]);
    const std::int64_t offsets[9] = {0, o1, o2, o3, o4, o5, o6, o7, p};
    const auto stop = static_cast<std::int64_t>(end);
    std::int64_t turn = static_cast<std::int64_t>(next) - offsets[wheel];
    do {
        bytes[turn] &= mask(0);
        bytes[turn + o1] &= mask(1);
        bytes[turn + o2] &= mask(2);
        bytes[turn + o3] &= mask(3);
        bytes[turn + o4] &= mask(4);
        bytes[turn + o5] &= mask(5);
        bytes[turn + o6] &= mask(6);
        bytes[turn + o7] &= mask(7);
        turn += p;
    } while (turn < stop);
    turn -= p;
    // The last turn began before `end`; its first multiple from `end` on.
    const std::size_t k = 1 + std::size_t{turn + o1 < stop} + std::size_t{turn + o2 < stop} + std::size_t{turn + o3 < stop} +
                          std::size_t{turn + o4 < stop} + std::size_t{turn + o5 < stop} + std::size_t{turn + o6 < stop} +
                          std::size_t{turn + o7 < stop};
    next = static_cast<std::uint64_t>(turn + offsets[k]);
    wheel = k % 8;
}

// Strikes each prime of [from, to), all with residue RESIDUES[R], from its
// next multiple up to byte `end` of the range that starts at byte `base`.
template <std::size_t R, auto STRIKE>
[[gnu::always_inline]] inline void strike_all(std::uint8_t* bytes, auto* from, auto* to, std::uint64_t base, std::uint64_t end)
{
    for (auto* s = from; s != to; ++s) {
        std::uint64_t i = s->next_byte - base;
        std::size_t k = s->wheel;
        STRIKE(bytes, i, k, s->q, end);
        s->next_byte = base + i;
        s->wheel = static_cast<std::uint8_t>(k);
    }
}


}  // namespace prvosito::strikes
