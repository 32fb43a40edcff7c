// How many threads the checker runs: OpenMP's wish, within what can help.
//
// The check is bound by the processor, so threads beyond the processors
// only add stacks and buffers; the runtime's own values are not to be
// trusted either: OMP_NUM_THREADS=2147483647 reaches omp_get_max_threads()
// unchecked, and libgomp crashes when asked for such a team. So the count
// has a floor, a ceiling and a fallback, and a pure rule that tests can see.
#pragma once

namespace prvosito {

// The most threads the checker starts, however many processors it sees:
// each thread holds a 256 KiB sieve segment, a 256 KiB read block and its
// stack, so a thousand threads stay below 1 GB; no machine this program is
// meant for has more hardware threads than that.
inline constexpr int MAX_CHECK_THREADS = 1000;

// `max_threads` (omp_get_max_threads(), which OMP_NUM_THREADS sets) lowered
// to the processors and to the runtime's thread limit, and to
// MAX_CHECK_THREADS; the processors when it is below 1; at least 1.
int check_thread_count(int max_threads, int thread_limit, int processors);

// The rule above with the running OpenMP runtime's values.
int check_thread_count();

}  // namespace prvosito
