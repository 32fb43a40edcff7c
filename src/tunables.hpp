// Every constant of the program that was chosen by measuring, with what was
// measured. These are the numbers to re-measure on a new kind of machine;
// the constants fixed by the program's output (segment span, check period,
// gap bins) live with the code that they shape.
#pragma once

#include <cstddef>
#include <cstdint>

namespace prvosito {

// --- The kernel -------------------------------------------------------------

// The share of the second-level cache that one window of the kernel fills
// with sieve bytes, in whole segments of 34,952 bytes (at least one). The
// primes above the small ones strike a window in one pass: the fewer
// passes, the less each prime's entry and exit of its loop costs per
// number; but the window, the strikers' list and the patterns must share
// the cache. 512 KiB second-level cache, 32 KiB first-level, [3, 2.49e10]
// with the gap histogram on one thread, 24 KiB tiles: 8 segments (53 %)
// 5.11-5.18 s, 10 (67 %) 5.05-5.10 s, 12 (80 %) 5.09-5.10 s. With a 2 MiB
// cache (Xeon, 48 KiB first level): 10 segments (17 %) 4.74-5.51 s, 40
// (67 %) 4.82 s. Both rules below, through kernel_bench's --l1d and --l2,
// 200 segments at 2.4e10, medians of 9 in three alternated rounds, on a
// Zen 3 with 32 KiB and 512 KiB: as the rules give them (10 segments,
// 24 KiB tiles) 47.6-49.0 ms, 7 segments 47.7-51.5, 20 segments 48.5-51.1,
// 18 KiB tiles 47.8-52.5, 30 KiB tiles 46.1-49.4; with 16 KiB and 256 KiB
// pinned (5 segments, 12 KiB tiles; the real cache stays larger, which
// favours larger windows) 51.0-55.2 ms, 4 segments 55.8-60.2, 7 segments
// 47.9-59.4, 9 KiB tiles 50.9-66.3, 18 KiB tiles 51.5-72.0. Near the
// rules the figures lie within the machine's noise.
constexpr std::size_t kernel_window_bytes(std::size_t l2_bytes)
{
    return l2_bytes / 3 * 2;
}
// The largest tile the pre-sieve patterns are padded for.
inline constexpr std::size_t KERNEL_MAX_TILE_BYTES = std::size_t{64} << 10;
// Bytes (thirty numbers each) of the tiles in which a window is pre-sieved
// and struck by the small primes: three quarters of the first-level cache,
// which leaves room for the patterns being read, in whole KiB. Median of 5,
// 200 segments at 2.4e10 with windows of 8 segments, 32 KiB first-level
// cache, every prime below a tile striking tile by tile: 8 KiB 62.2 ms,
// 16 KiB 59.8 ms, 24 KiB 58.0 ms, 32 KiB 57.2 ms, 48 KiB 59.4 ms, 64 KiB
// 60.3 ms. With the kernel as it is, [3, 2.49e10] as above with 8-segment
// windows: 16 KiB 5.22-5.24 s, 24 KiB (75 %) 5.11-5.18 s, 28 KiB
// 5.11-5.14 s, 32 KiB 5.15-5.28 s. With a 48 KiB cache and a 2 MiB second
// level: 24 KiB 4.74-5.51 s, 32 KiB 4.87 s. At pinned sizes: see above.
constexpr std::size_t kernel_tile_bytes(std::size_t l1d_bytes)
{
    const std::size_t tile = l1d_bytes / 4 * 3 / 1024 * 1024;
    return tile < 4096 ? 4096 : tile > KERNEL_MAX_TILE_BYTES ? KERNEL_MAX_TILE_BYTES : tile;
}
// Primes below a third of a tile's bytes (one turn of the wheel of a prime
// p spans p bytes, so they strike at least three turns per tile) strike
// tile by tile; larger ones strike the whole window at once. A prime of a
// few turns per tile spends as much time entering and leaving its loop as
// striking, so it pays to strike out of the second-level cache instead.
// Sieving alone, [3, 2.49e10], one thread, 32 KiB tiles: limit 32768:
// 5.69-5.80 s, 16384: 5.06-5.11 s, 8192: 4.88-5.16 s, 4096: 4.92-5.00 s,
// 2048: 4.97 s (16 KiB tiles and 8192: 5.36-5.40 s). Once the small primes
// struck whole turns only, with the gap histogram and 24 KiB tiles: 4096:
// 5.19-5.21 s, 8192 (a third): 5.19-5.20 s, 16384: 5.25-5.26 s, 32768:
// 5.48-5.52 s. The window's slack on each side is this many bytes.
constexpr std::size_t kernel_small_prime_limit(std::size_t tile_bytes)
{
    return tile_bytes / 3;
}

// Primes from eight windows' bytes on (eight strikes per p bytes: at most
// one strike per window) wait in buckets, one per block of bytes, for the
// window their next multiple lies in; the smaller ones are all visited in
// every window. Below about 7.8e12 (the limit squared, at 512 KiB) there
// are none. 2000 segments, 10-segment windows, milliseconds, two rounds:
// at 1e14 every prime visited 1214-1235, buckets from 4 windows 1322-1327,
// 8: 1236-1293, 16: 1220-1390; at 1e15 1867-2044, 1858-1866, 1709-1722,
// 1742-1827. Filing a prime by dividing its byte by the block measured
// 2139-2245 at 1e15, hence the reciprocal. With the exact reciprocal, three
// rounds: at 1e14 1262-1314 against 1208-1286 for every prime visited, at
// 1e15 1798-1862 against 1883-1942. The visits grow with the count of
// base primes, the strikes of the bucket primes barely, so the buckets pay
// more the higher a slice lies.
constexpr std::uint64_t kernel_bucket_prime_limit(std::uint64_t window_bytes)
{
    return 8 * window_bytes;
}

// The largest prime whose multiples come from and-ing patterns instead of
// strikes (the groups are in kernel.cpp). Whole range to 2.49e10 on one
// thread: to 59, 6.50 s; to 163, 6.38-6.56 s (pairs) and 6.38-6.82 s
// (triples to 109, then pairs: four times the memory for nothing). Every
// pattern is one more load per sixteen bytes, where a strike of a prime
// below a tile is cheap, so the gain is small; with the patterns and-ed in
// SSE2 registers, going on to 251 (eight more pairs) measured 5.21-5.24 s
// against 5.17-5.19 s for 163.
inline constexpr std::uint64_t KERNEL_LAST_PRESIEVED_PRIME = 163;

// The words of sieve bits read out into one run of values before the
// caller's work on them (the gap counts) takes the run: about 1,300
// values near 10^10, 10 KiB, which stay in the first-level cache beside
// the histograms. 200 segments at 2.4e10 with the gap counts, AVX2
// read-out, 32 KiB first-level cache, fastest of 35 runs alternated: 32
// words 46.1 ms, 128 words 43.4, 512 words 43.5, a whole segment (4,369
// words) 43.3. Above 32 words it is level within the noise. With the read-out
// a word at a time and the gap counts four at once, 1000 segments at 1.2e10
// on one pinned processor, fastest of 56 runs alternated: 64 words 188 ms,
// 128 words 185, 256 words 187, 1,024 words 188: level again.
inline constexpr std::size_t READOUT_RUN_WORDS = 128;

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
// Past the page cache (3.2e9 primes in rounds, 4 MiB direct writes, five
// alternated runs): every worker writing at once 33.8-54.9 s, four at once
// 41.1-45.4 s. Turns granted in the order asked instead of the semaphore
// kept the workers within 5 s of each other past memory (with the
// semaphore they ended 26 s apart), at the same wall time, but at 10^9
// through the cache on a throttling disk took 21.9 s against 17.8 s
// (medians of six): see docs/design.md.
inline constexpr int MAX_CONCURRENT_WRITES = 4;

// A durable run's worker starts the write-back of each run of this many
// bytes it has written (sync_file_range), so that the disk writes while
// the sieve goes on instead of all at the final fdatasync. Large enough to
// hand the disk long sequential requests, and small enough that every
// worker's pending run together (15 x 64 MiB, under 1 GB) stays well below
// the kernel's background write-back threshold (vm.dirty_background_ratio,
// 10 % of memory by default), so that it is this start and not the
// kernel's throttling that feeds the disk. 10^9 primes with --fsync on 15
// workers, five alternated rounds, medians (Zen 3 KVM guest, 23.5 GiB,
// ext4 on a virtual disk, shared and loaded): without write-behind 7.11 s,
// 16 MiB 6.45 s, 64 MiB 6.19 s, 256 MiB 6.11 s; the durable floor (the
// same writes with no prime work) 6.69 s. The sizes from 16 MiB on lie
// within the machine's noise; none at all costs a tenth more.
inline constexpr std::int64_t WRITE_BEHIND_BYTES = std::int64_t{64} << 20;

// A result larger than this share of the machine's memory is written past
// the page cache (O_DIRECT, whole pages only). A plain run through the
// cache ends once the result is in memory, which is fast while the result
// stays below what the kernel lets be dirty at once; beyond that the
// writers are throttled to the disk's speed and spend their time in the
// kernel, and past memory every page written is one reclaimed first.
// 15 workers, Zen 3 KVM guest with 23.5 GiB, ext4 on a virtual disk (the
// kernel's dirty limit 20 %), alternated, each pair in one run, wall
// seconds through the cache / past it: 10^9 primes (8 GB, 32 % of
// memory) 2.3 quiet, 11.7-13.7 / 8.4-9.6 under load; 1.2e9 (38 %)
// 12.8-20.3 / 14.3-24.5; 1.6e9 (51 %) 32.8-34.7 / 20.0-21.1; 2e9 (63 %)
// 47.0-47.7 / 29.7-29.9; 2.4e9 (76 %) 54.5-55.8 / 24.2-24.4, with 79-129 s
// of system time through the cache against 2-4 s; 3.2e9 (109 %) 71-82 /
// 40-51, and one thread writing 25.6 GB through the cache with no prime
// work 66-76 s. Half of memory, where the cache stops paying.
inline constexpr std::int64_t DIRECT_WRITES_PAST_MEMORY_PERCENT = 50;
// The values a worker gathers before it writes them past the page cache.
// Such a write returns once the disk has its bytes, and no write-back
// merges small writes into long ones: large requests amortise each
// request's latency, and on a rotating disk the seek between the workers'
// regions. 3.2e9 primes as above, four writing at once, alternated: 128 KiB
// 41-51 s, 1 MiB 41-45 s, 4 MiB 40 s; with every worker writing at once,
// 128 KiB 41-45 s, 4 MiB 37-47 s, 16 MiB 37-46 s. Level within this
// disk's noise, so the largest request the block layer takes whole on it
// (max_sectors_kb, 4 MiB), which keeps peak memory at 86 MB with 15
// workers, whatever the target.
inline constexpr std::int64_t DIRECT_WRITE_BLOCK_BYTES = std::int64_t{4} << 20;
// A run whose result is written past the page cache cuts every worker's
// slice into this many pieces, and the workers take the pieces of the
// whole range round by round, so that all of them write within one
// round's span of the result (an eighth) instead of each in a region of
// its own. Every piece's borders are counted by primecount (9 ms each
// near 7.7e10, on one thread), so more rounds cost processor time.
// 3.2e9 primes (25.6 GB, 109 % of memory), 15 workers, Zen 3 KVM guest,
// ext4 on a virtual disk shared with other jobs, rotated order, wall
// seconds: 1 round (whole slices) 40.2-46.5, median 44.0 of 8; 8 rounds
// 22.9-54.2, median 29.1 of 8; 32 rounds 21.9-48.4, median 43.1 of 8;
// 128 rounds 21.7-50.5 (3 runs, 13 s more user time for the counts);
// 15 threads writing 25.6 GB in the file's order with no prime work
// 19.8-51.5, median 40.0 of 8. This disk has a fast state and a slow
// one; whole slices never reached the fast one, rounds did.
inline constexpr int DIRECT_WRITE_ROUNDS = 8;

// --- prvosito-mpi -------------------------------------------------------------

// How long a process stays after an MPI_Finalize that its host's Open MPI
// daemon did not answer in time (PMIx 4.2 waits 2 s, then lets the process
// go), so that the daemon notes the finalize before it sees the process
// end and does not take a complete run for one that "exited improperly".
// The daemon answers late when its calls in the session directory wait
// behind write-back. With every rmdir and unlink of mpirun slowed to 1 s,
// 3 processes: 5 s after the unanswered finalize sufficed; slowed to 3 s,
// 10 s did not and 20 s did. Such calls were seen to take up to 0.9 s on
// an ext4 disk busy writing 8 GB (a Zen 3 virtual machine), so 10 s.
inline constexpr std::int64_t MPI_UNANSWERED_FINALIZE_STAY_MS = 10000;

}  // namespace prvosito
