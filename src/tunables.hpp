// Every constant of the program that was chosen by measuring, with what was
// measured. These are the numbers to re-measure on a new kind of machine;
// the constants fixed by the program's output (segment span, check period,
// gap bins) live with the code that they shape.
#pragma once

#include <cstddef>
#include <cstdint>

namespace prvosito {

// --- The worker -------------------------------------------------------------

// A worker writes its primes out in blocks of about this many bytes of
// gaps (a million primes). A block that small is still in the second-level
// cache when write() copies it; blocks of 8 MiB cost about twice the system
// time (10^8 primes, one worker, 8-byte values: sys 0.48-0.65 s against
// 0.83-1.07 s; 512 KiB and 2 MiB measured the same as 1 MiB).
inline constexpr std::size_t PRIME_WRITE_BLOCK = std::size_t{1} << 20;

// --- The merge --------------------------------------------------------------

// Threads beyond this many barely write faster: writes into one file take
// the file's lock in turn, so further threads mostly spin in the kernel.
// With 8-byte worker files, four threads kept the wall time of fifteen and
// cut system time from 2.4 s to 1.0 s at 10^8 primes. With compact files,
// whose blocks each thread expands before writing, 10^9 primes at 100 %
// (three alternated rounds) took 6.8-7.0 s wall and 5.6-11 s system with
// four threads, 6.9-7.0 s and 9-11 s with eight, and 6.6 s and 21-25 s
// with fifteen: five per cent of the wall time for twice to four times the
// system time is not worth it on a shared machine.
inline constexpr int MAX_COPY_THREADS = 4;
// Work is handed to the copying threads in pieces of this many bytes, so a
// short last file or an uneven split does not leave threads idle.
inline constexpr std::int64_t COPY_CHUNK_BYTES = std::int64_t{64} << 20;
// One copying thread's buffer of expanded 8-byte values between the
// expansion and pwrite.
inline constexpr std::int64_t COPY_BUFFER_BYTES = std::int64_t{1} << 20;

}  // namespace prvosito
