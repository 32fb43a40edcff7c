// The pre-sieve: a tile's bytes start as the and of repeating patterns
// that already have the multiples of the primes from 7 to
// KERNEL_LAST_PRESIEVED_PRIME struck, instead of striking them one by one.
// The multiples of a group of primes repeat every product-of-the-group
// bytes, so each group's pattern is one period plus the largest tile, and
// a tile is one contiguous run of every pattern from its phase. The and is
// taken a vector register at a time with the widest vectors the processor
// has: each instruction set's loop lives in a file of its own
// (presieve_avx2.cpp, presieve_avx512.cpp; SSE2, which every x86-64 has,
// here), and presieve_tile() chooses among them in one place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu_features.hpp"

namespace prvosito {

// Fills the `count` bytes at `bytes` (at most KERNEL_MAX_TILE_BYTES), which
// stand for the bytes from byte number `first` on, with the pre-sieved
// pattern: every multiple of a pre-sieved prime cleared, the pre-sieved
// primes themselves set and 1 cleared. `path` must be one this processor runs.
void presieve_tile(presieve_path path, std::uint8_t* bytes, std::uint64_t first, std::size_t count);

// Builds the patterns, which all sieves share, if they are not built yet:
// a sieve calls this as it is made, so that no worker builds them in the
// middle of its first range.
void prepare_presieve_patterns();

}  // namespace prvosito
