// Every constant of the program that was chosen by measuring, with what was
// measured. These are the numbers to re-measure on a new kind of machine;
// the constants fixed by the program's output (segment span, check period,
// gap bins) live with the code that they shape.
#pragma once

#include <cstddef>
#include <cstdint>

namespace prvosito {

// --- The kernel -------------------------------------------------------------

// Segments the kernel sieves at once into one window (10 segments: 341 KiB
// of sieve bytes, inside the 512 KiB second-level cache), which the primes
// above the small ones strike in one pass: the fewer passes, the less each
// prime's entry and exit of its loop costs per number. Median of 5, 200
// segments at 2.4e10, primes above a tile striking the window: 4 segments
// 63.6 ms (16 KiB tiles), 8: 57.2 ms, 16: 56.7 ms, 32: 56.6 ms. With the
// kernel as it is, [3, 2.49e10] with the gap histogram on one thread, 24
// KiB tiles: 8 segments 5.11-5.18 s, 10: 5.05-5.10 s, 12: 5.09-5.10 s.
inline constexpr std::size_t KERNEL_WINDOW_SEGMENTS = 10;
// Bytes (thirty numbers each) of the tiles in which a window is pre-sieved
// and struck by the small primes. Median of 5, 200 segments at 2.4e10 with
// windows of 8 segments, every prime below a tile striking tile by tile:
// 8 KiB 62.2 ms, 16 KiB 59.8 ms, 24 KiB 58.0 ms, 32 KiB 57.2 ms, 48 KiB
// 59.4 ms, 64 KiB 60.3 ms. With the kernel as it is, [3, 2.49e10] as above
// with 8-segment windows: 16 KiB 5.22-5.24 s, 24 KiB 5.11-5.18 s, 28 KiB
// 5.11-5.14 s, 32 KiB 5.15-5.28 s: three quarters of the 32 KiB
// first-level cache, which leaves room for the patterns being read.
inline constexpr std::size_t KERNEL_TILE_BYTES = std::size_t{24} << 10;
// Primes below this many bytes (one turn of the wheel of a prime p spans p
// bytes) strike tile by tile; larger ones strike the whole window at once.
// A prime of a few turns per tile spends as much time entering and leaving
// its loop as striking, so it pays to strike out of the second-level cache
// instead. Sieving alone, [3, 2.49e10], one thread, 32 KiB tiles: limit
// 32768: 5.69-5.80 s, 16384: 5.06-5.11 s, 8192: 4.88-5.16 s, 4096:
// 4.92-5.00 s, 2048: 4.97 s (16 KiB tiles and 8192: 5.36-5.40 s). Once
// the small primes struck whole turns only, with the gap histogram: 4096:
// 5.19-5.21 s, 8192: 5.19-5.20 s, 16384: 5.25-5.26 s, 32768: 5.48-5.52 s.
// The window's slack on each side is this many bytes.
inline constexpr std::size_t KERNEL_SMALL_PRIME_LIMIT = 8192;

// The largest prime whose multiples come from and-ing patterns instead of
// strikes (the groups are in kernel.cpp). Whole range to 2.49e10 on one
// thread: to 59, 6.50 s; to 163, 6.38-6.56 s (pairs) and 6.38-6.82 s
// (triples to 109, then pairs: four times the memory for nothing). Every
// pattern is one more load per sixteen bytes, where a strike of a prime
// below a tile is cheap, so the gain is small; with the patterns and-ed in
// SSE2 registers, going on to 251 (eight more pairs) measured 5.21-5.24 s
// against 5.17-5.19 s for 163.
inline constexpr std::uint64_t KERNEL_LAST_PRESIEVED_PRIME = 163;

// --- The worker -------------------------------------------------------------

// A worker writes its gathered values into the result once it holds this
// many bytes of them, which in practice is after every segment (a segment
// of 2^20 numbers near 10^10 holds about 45,000 primes, 360 KB): the
// values are then still in the second-level cache beside the kernel's
// window when pwrite copies them. 10^9 primes, 15 workers, four writers at
// a time, three alternated rounds: 128 KiB 2.08-2.14 s (one round 4.6 s),
// 512 KiB 2.49-2.64 s, 1 MiB 2.32-3.09 s, and peak memory 21, 26 and
// 32 MB; 4 MiB blocks took 79 MB.
inline constexpr std::int64_t WRITE_BLOCK_BYTES = std::int64_t{128} << 10;

// Writes into one file take the file's lock in turn on ext4, so writers
// beyond a few mostly spin in the kernel. 10^9 primes on 15 workers, three
// alternated rounds: all fifteen writing at once took 2.2-3.4 s wall with
// 14-25 s of system time; at most four at once 2.1-3.1 s wall with 6-9 s
// of system time. A worker waiting for its turn sleeps instead of
// spinning, which leaves the processors to the workers still sieving. In
// the benchmark's table (medians of 3) such a run took 2.61 s and 7.3 s
// of system time, the result written by 15 threads alone 2.68 s and 20 s.
inline constexpr int MAX_CONCURRENT_WRITES = 4;

}  // namespace prvosito
