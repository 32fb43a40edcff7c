// Every constant of the programs that was chosen by measuring: for each,
// what it does, the rule that sets it, and a one-line verdict naming the
// machines it was measured on. The dated series behind the verdicts are in
// docs/measurements.md; these are the numbers to measure again on a new
// kind of machine. The constants fixed by the program's output (segment
// span, check period, gap bins) live with the code that they shape.
//
// The machines: "Zen 3" is an AMD EPYC Zen 3 KVM guest (32 KiB first-level
// and 512 KiB second-level data cache per core, AVX2, 15 cores, 23.5 GiB,
// ext4 on a shared virtual disk); "Zen 5" an AMD EPYC Zen 5 KVM guest
// (48 KiB and 1 MiB per core, AVX-512 with VBMI2, 15 cores, 23.5 GiB, ext4
// on a virtual disk, a guest that hands freed memory back to its host);
// "Xeon" one with 48 KiB and 2 MiB.
#pragma once

#include <cstddef>
#include <cstdint>

namespace prvosito {

// --- The kernel ---------------------------------------------------------------

// The window of the kernel: two thirds of the second-level cache, in whole
// segments (at least one). The fewer passes over the window, the less each
// large prime's entry and exit of its loop costs per number, but the
// window, the strikers and the patterns share the cache.
// Verdict: near the rule the times lie within the noise, on Zen 3 (512 KiB)
// and Xeon (2 MiB) alike.
constexpr std::size_t kernel_window_bytes(std::size_t l2_bytes)
{
    return l2_bytes / 3 * 2;
}

// The largest tile the pre-sieve patterns are padded for.
inline constexpr std::size_t KERNEL_MAX_TILE_BYTES = std::size_t{64} << 10;

// The tiles in which a window is pre-sieved and struck by the small
// primes: three quarters of the first-level cache, which leaves room for
// the patterns being read, in whole KiB, from 4 KiB to the largest tile.
// Verdict: best or level with the best on Zen 3 (32 KiB) and Xeon (48 KiB).
constexpr std::size_t kernel_tile_bytes(std::size_t l1d_bytes)
{
    const std::size_t tile = l1d_bytes / 4 * 3 / 1024 * 1024;
    return tile < 4096 ? 4096 : tile > KERNEL_MAX_TILE_BYTES ? KERNEL_MAX_TILE_BYTES : tile;
}

// Primes below a third of a tile's bytes (at least three turns of the
// wheel per tile) strike tile by tile; larger ones strike the whole window
// at once, since a prime of a few turns per tile spends as much time
// entering and leaving its loop as striking. The window's slack on each
// side is this many bytes.
// Verdict: a third level with a sixth and best of the larger limits, Zen 3.
constexpr std::size_t kernel_small_prime_limit(std::size_t tile_bytes)
{
    return tile_bytes / 3;
}

// Primes from eight windows' bytes on (at most one strike per window) wait
// in buckets for the window their next multiple lies in; the smaller ones
// are visited in every window. None exist below about 7.8e12.
// Verdict: level with visiting every prime at 1e14 and faster at 1e15,
// where the buckets pay the more the higher a slice lies (Zen 3).
constexpr std::uint64_t kernel_bucket_prime_limit(std::uint64_t window_bytes)
{
    return 8 * window_bytes;
}

// The largest prime whose multiples come from and-ing patterns instead of
// strikes (the groups are in presieve.cpp).
// Verdict: going on to 251 measured level; 163 is kept for its smaller
// patterns (Zen 3).
inline constexpr std::uint64_t KERNEL_LAST_PRESIEVED_PRIME = 163;

// The words of sieve bits read out into one run of values before the gap
// counts take it: about 1,300 values near 10^10, 10 KiB, which stay in the
// first-level cache beside the histograms.
// Verdict: level from 64 words to a whole segment; 32 is slower (Zen 3).
inline constexpr std::size_t READOUT_RUN_WORDS = 128;

// --- The workers' writes --------------------------------------------------------

// A worker writes its gathered values into the result once it holds this
// many bytes of them, in practice after every segment near 10^10 (about
// 45,000 primes, 360 KB): the values are then still in the second-level
// cache beside the kernel's window when pwrite copies them.
// Verdict: fastest and smallest of 128 KiB to 4 MiB at 10^9 primes on 15
// workers (Zen 3).
inline constexpr std::int64_t WRITE_BLOCK_BYTES = std::int64_t{128} << 10;

// At most this many workers write into the result at once; the others
// sleep until a turn is free. Writes into one file take its lock in turn
// on ext4, so writers beyond a few mostly spin in the kernel.
// Verdict: as fast as all fifteen at once with a third of the system time,
// at 10^9 through the page cache and at 3.2e9 past it (Zen 3).
inline constexpr int MAX_CONCURRENT_WRITES = 4;

// A durable run's writer starts the write-back of each run of this many
// bytes it has written (sync_file_range), so that the disk writes while
// the sieve goes on instead of all at the final fdatasync: large enough to
// hand the disk long requests, small enough that every worker's pending
// run together (15 x 64 MiB) stays well below the kernel's background
// write-back threshold (10 % of memory by default).
// Verdict: 16 to 256 MiB level within the noise, none at all a tenth
// slower, at 10^9 with --fsync on 15 workers (Zen 3).
inline constexpr std::int64_t WRITE_BEHIND_BYTES = std::int64_t{64} << 20;

// --- How a result is written ------------------------------------------------------
//
// The page cache of the machines measured is slow to grow: a KVM guest
// that hands freed memory back to its host pays about 10 us of system time
// for each fresh page, so a result written through the cache costs the
// writers up to ten times the disk's own time, more or less by the state
// of the host's memory. Uncached buffered writes (RWF_DONTCACHE) keep
// reusing the few pages in flight; where the kernel refuses them, a writer
// that drops what it has written back comes close (write_plan.hpp).

// Whether a result is written through the cache with each worker dropping
// what it wrote (the drop-behind) unless PRVOSITO_WRITES forces another
// way; uncached (RWF_DONTCACHE, with the drop-behind where the kernel
// refuses it) otherwise.
// Verdict: the drop-behind; at 10^9 on 15 workers it took 1.13 s with the
// caches dropped and 1.14 s warm against 1.28 and 1.25 s uncached, 1.44
// and 2.59 s (1.2 to 9.8) through a growing cache, and 1.9 to 2.0 s for
// the direct floor alone (Zen 5).
inline constexpr bool DROP_BEHIND_BY_DEFAULT = true;

// The bytes a worker gathers before a write of the two ways that keep the
// cache small (the drop-behind, uncached).
// Verdict: 1 MiB; 256 KiB took 17 % and 4 MiB 35 % more, uncached at 10^9
// warm (Zen 5).
inline constexpr std::int64_t SMALL_CACHE_WRITE_BLOCK_BYTES = std::int64_t{1} << 20;

// How many workers write at once in those ways; 0: every worker.
// Verdict: every worker; four took 20 % and eight 15 % more (Zen 5).
inline constexpr int SMALL_CACHE_WRITERS_AT_ONCE = 0;

// Pieces per slice in those ways.
// Verdict: whole slices; eight rounds took 10 % more (Zen 5).
inline constexpr int SMALL_CACHE_ROUNDS = 1;

// In the drop-behind, each piece's writer drops from the cache what it
// wrote this many bytes ago, having started its write-back right after
// the write, so that the wait finds it done.
// Verdict: 8 MiB; within 2 % of the uncached floor's way without prime
// work (0.94 against 0.82 s at 10^9 cold, Zen 5).
inline constexpr std::int64_t DROP_BEHIND_BYTES = std::int64_t{8} << 20;

// Past the page cache (PRVOSITO_WRITES=direct): the bytes a worker gathers
// before it writes. Such a write returns once the disk has its bytes, and
// no write-back merges small writes into long ones, so large requests
// amortise each request's latency.
// Verdict: 1 MiB, within 2 % of the best direct floor on Zen 5 where 4 MiB
// took 8 % and 256 KiB 13 % more, and level with 4 MiB on Zen 3; peak
// memory 46 MB with 15 workers.
inline constexpr std::int64_t DIRECT_WRITE_BLOCK_BYTES = std::int64_t{1} << 20;

// How many workers write past the page cache at once; 0: every worker.
// Verdict: every worker; four took 5 to 17 % more on Zen 5, and on Zen 3
// every worker measured 18 % slower than four in one series on a busy disk.
inline constexpr int DIRECT_WRITERS_AT_ONCE = 0;

// A direct run's slices are cut into this many pieces, which the workers
// take round by round, so that all of them write within one round's span
// of the result instead of each in a region of its own. Each piece's
// borders cost a prime count (9 ms near 7.7e10).
// Verdict: 8 rounds reached Zen 3's fast state where whole slices never
// did (1.5 times faster); on Zen 5 whole slices were 5 to 15 % faster.
inline constexpr int DIRECT_ROUNDS = 8;

// --- The checker ------------------------------------------------------------------

// The values a run of the check (and of the gap tables) reads at a time:
// 512 Ki values, 4 MiB. Past the cache a disk whose requests are served by
// a busy host takes fewer, larger reads faster; each thread holds two such
// blocks (the one it checks and the one read ahead).
// Verdict: 4 MiB. Read uncached, a cold 10^9 check on 15 threads took
// 1.61-1.67 s, against 2.46-2.71 s with 1 MiB, 1.59-1.68 s with 2 MiB and
// 1.65-1.67 s with 8 MiB (263 MB of buffers); with the disk's read-ahead
// at 128 KiB, 2.0-2.4 s for every size but 8 MiB's 1.65-1.74 s. Warm all
// alike, 1.5 s (Zen 5, 2027-01-04).
inline constexpr std::size_t CHECK_READ_BLOCK_VALUES = std::size_t{512} * 1024;

// Whether the checker reads its blocks uncached (preadv2 with
// RWF_DONTCACHE, Linux 6.14 and later), where the kernel and the file
// system take them: cached pages are copied from the cache and stay there,
// the others are read from the disk and dropped once copied; the file is
// advised as read in order (POSIX_FADV_SEQUENTIAL), which doubles the
// kernel's read-ahead.
// Verdict: uncached, a cold 10^9 check 1.70 s against 2.66 s past the
// cache in the same rounds, the advice worth 1.60 against 1.79 s, and
// 2.21 against 2.46 s with the disk's read-ahead at 128 KiB; warm alike
// (Zen 5, 2027-01-04; docs/measurements.md).
inline constexpr bool CHECK_READS_UNCACHED = true;

// Whether each of the checker's readers reads uncached through a file
// description of its own (the file opened again through /proc/self/fd),
// so that the kernel's read-ahead follows each run alone.
// Verdict: own; with the disk's read-ahead at 128 KiB a cold 10^9 check
// took 1.83 s against 2.11 s through the one shared description (1.2 s of
// system time against 6.1 s), and alike at the disk's own 8 MiB, 1.70
// against 1.68 s (Zen 5, 2027-01-04).
inline constexpr bool CHECK_READERS_REOPEN = true;

// Where uncached reads are refused: whether the checker reads a block that
// is not in the page cache past it (O_DIRECT), where the file system allows
// it; a cached block is read from the cache either way. Through the cache,
// reading a cold file makes the cache grow by the whole file, which a
// guest that hands freed memory back to its host pays for page by page.
// Verdict: past the cache, the same 2.5-2.9 s cold whatever the host's
// memory, where through the cache a cold 10^9 check took 1.8 s when pages
// had just been freed and 5.0 s when they had to come from the host
// (Zen 5, 2027-01-04).
inline constexpr bool CHECK_READS_PAST_CACHE = true;

// Whether a checker's thread reads its next block on a thread of its own
// while it checks the current one, unless the block is wholly in the page
// cache.
// Verdict: on; uncached reads without it left a cold 10^9 check at
// 2.29-2.75 s against 1.59-1.70 s with it, and direct ones at 3.05-3.3 s
// with 1 MiB blocks (Zen 5, 2027-01-04).
inline constexpr bool CHECK_READS_AHEAD = true;

// The checker's plain sieve segment, in bytes of one odd number each: one
// that stays in a core's second-level cache while every base prime
// strikes it.
// Verdict: 256 KiB fastest of 64 KiB, 256 KiB and 1 MiB at 10^9 primes on
// 15 threads, where 64 KiB restarts the base primes too often (Zen 3).
inline constexpr std::size_t CHECK_SIEVE_SEGMENT_BYTES = std::size_t{256} * 1024;

// --- prvosito-mpi ---------------------------------------------------------------

// A finalize that takes this long was not answered by the host's Open MPI
// daemon: PMIx 4.2 waits 2 s for the answer and then lets the process go,
// where a normal finalize takes 0.05 s.
// Verdict: an unanswered finalize returned after 2.007 to 2.012 s.
inline constexpr std::int64_t MPI_UNANSWERED_FINALIZE_MS = 1950;

// How long a process stays after such a finalize, so that the daemon
// notes the finalize before it sees the process end and does not take a
// complete run for one that "exited improperly". The daemon answers late
// when its calls in the session directory wait behind write-back.
// Verdict: enough for calls slowed to 1 s, seen up to 0.9 s on a disk
// busy writing 8 GB (Zen 3).
inline constexpr std::int64_t MPI_UNANSWERED_FINALIZE_STAY_MS = 10000;

// --- The journal ---------------------------------------------------------------

// Each piece hands its progress to the journal after every this many
// segments (2^20 numbers each), having written out all it has gathered:
// a stopped run redoes at most this much of each piece. About 27 ms of a
// worker's time at 10^9 on 15 workers.
// Verdict: the journal's whole cost at 10^9 lies within the noise (Zen 5,
// docs/measurements.md); a killed 10^9 run loses at most this much.
inline constexpr std::int64_t JOURNAL_NOTE_SEGMENTS = 16;

// The journal is saved when a piece hands on its progress and at least
// this long after its last save began (a save writes and renames a small
// file); a durable run's save waits for the staging file's data first, so
// it keeps a slower pace.
// Verdict: 20 ms costs nothing measurable at 10^9; 1 s with --fsync keeps
// the syncs few (Zen 5).
inline constexpr double JOURNAL_SAVE_SECONDS = 0.02;
inline constexpr double JOURNAL_DURABLE_SAVE_SECONDS = 1.0;

// prvosito-mpi's other processes send their records to rank 0 at the same
// pace (the first at once); rank 0, its own workers done, looks for them
// this often while the others still sieve.
// Verdict: not measured: far below the pace, and a look (one MPI_Iprobe)
// costs rank 0's idle core microseconds.
inline constexpr int JOURNAL_RECORDS_WAIT_MS = 1;

}  // namespace prvosito
