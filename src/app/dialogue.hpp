// The pure pieces of the console dialogue: reading the two numbers the way
// the C "%lld" / "%d" conversions do, the largest target the run accepts,
// and the worker budget for a CPU share. The budget is worked out in 64
// bits because the thread maximum comes from the environment
// (OMP_NUM_THREADS) and may be anything up to 2^31 - 1, or even negative
// when the runtime wraps a larger number.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace prvosito {

// The largest target the sieve's arithmetic holds for: below it the square
// root of the search bound stays under 2^30, so twice any base prime still
// fits a signed 32-bit step and every bound fits 64 bits with room to spare.
inline constexpr std::int64_t MAX_TARGET_COUNT = 25'000'000'000'000'000;

struct integer_input {
    enum class kind { value, not_a_number, too_large, too_small };
    kind status = kind::not_a_number;
    std::int64_t value = 0;
};

// Skips leading white space, then reads an optional sign and decimal digits,
// leaving the first character after them unread, as scanf's "%lld" does.
// Digits beyond the 64-bit range give too_large or too_small, never a
// wrapped value.
integer_input read_integer(std::FILE* in);

// The most workers a run starts. Each worker reserves a thread stack and
// its sieve window and write buffer, so a budget in the millions could only
// fail half-way; the largest machines this program is meant for have a few
// hundred hardware threads. Kept at 1000, the limit of earlier versions, so
// that what the program refuses has not changed.
inline constexpr int MAX_WORKERS = 1000;

// The smallest number of workers that reaches `cpu_percent` of
// `max_threads`: ceil(percent * max_threads / 100), exact for every int
// argument. A `max_threads` below 1 gives a budget below 1.
std::int64_t compute_worker_budget(int cpu_percent, int max_threads);

// The workers a run starts: the budget for the share, but never more than
// the runtime's thread limit (OMP_THREAD_LIMIT), which would quietly run
// fewer threads than asked for.
std::int64_t workers_to_start(int cpu_percent, int max_threads, int thread_limit);

// What the user is told when the OpenMP runtime started fewer workers than
// the run asked for (the results are the same, only slower to come): its
// dynamic adjustment (OMP_DYNAMIC) and a maximum of no active parallel
// levels (OMP_MAX_ACTIVE_LEVELS=0) both do that without a word. Empty when
// every worker started.
std::string fewer_workers_note(int started_workers, int requested_workers, bool dynamic_adjustment,
                               int max_active_levels);

// Whether a run can start `workers` workers: at least one, at most MAX_WORKERS.
constexpr bool is_runnable_worker_count(std::int64_t workers)
{
    return workers >= 1 && workers <= MAX_WORKERS;
}

}  // namespace prvosito
