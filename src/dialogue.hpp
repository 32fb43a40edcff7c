// The pure pieces of the console dialogue: reading the two numbers the way
// the C "%lld" / "%d" conversions do, the largest target the run accepts,
// and the worker budget for a CPU share.
#pragma once

#include <cstdint>
#include <cstdio>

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

// The smallest number of workers that reaches `cpu_percent` of
// `max_threads`: ceil(percent * max_threads / 100).
int compute_worker_budget(int cpu_percent, int max_threads);

}  // namespace prvosito
