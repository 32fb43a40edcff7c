// What the kernel needs to know about the processor it runs on: the sizes
// of the first- and second-level data caches, which shape its windows and
// tiles, and the instruction sets it may use on its hot paths. Both are
// read at run time, so one portable binary fits each machine it lands on:
// the instruction sets here, from the compiler's cpuid helper; the cache
// sizes by the machine's room (machine_caches.hpp), since they come from
// the system's files and this room reads none.
#pragma once

#include <cstddef>

namespace prvosito {

struct cache_sizes {
    std::size_t l1d_bytes;
    std::size_t l2_bytes;
};

// Used when neither sysfs nor sysconf knows: sizes that nearly every x86-64
// and ARM core of the last decade has at least.
inline constexpr cache_sizes DEFAULT_CACHE_SIZES{32 * 1024, 256 * 1024};

// How a window's bytes are first filled from the pre-sieve patterns: the
// width of the vectors that and them.
enum class presieve_path { sse2, avx2, avx512bw };

// How the primes are read out of a window's words (readout.hpp): a bit at a
// time with plain 64-bit code, which every x86-64 runs, or a byte at a time
// from a table widened in AVX2 vectors (with POPCNT). A path for AVX-512
// VBMI2 (compressing a whole word's byte offsets with vpcompressb) belongs
// here once a machine with it runs its tests.
enum class readout_path { bit_loop, avx2 };

struct kernel_paths {
    presieve_path presieve;
    readout_path readout;
};

// Whether this processor can run the path.
bool cpu_runs(presieve_path path);
bool cpu_runs(readout_path path);
// The widest paths this processor can run.
kernel_paths best_kernel_paths();

const char* path_name(presieve_path path);
const char* path_name(readout_path path);

}  // namespace prvosito
