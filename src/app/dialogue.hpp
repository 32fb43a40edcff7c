// The console dialogue: the banner and the two questions, the numbers read
// the way the C "%lld" / "%d" conversions read them, and the largest
// target the run accepts. Its words are the program's, byte for byte,
// including its silent refusal of a target that is no positive number.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "run_failure.hpp"

namespace prvosito {

// The largest target the sieve's arithmetic holds for: below it the square
// root of the search bound stays under 2^30, so twice any base prime still
// fits a signed 32-bit step and every bound fits 64 bits with room to spare.
inline constexpr std::int64_t MAX_TARGET_COUNT = 25'000'000'000'000'000;

// A run's job: the dialogue's two answers, or the command line's.
struct run_job {
    std::int64_t target_count = 0;  // 1 to MAX_TARGET_COUNT
    int cpu_percent = 100;          // 1 to 100
};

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

// The banner, and then the folder taken for the run before the first
// question (folder_lock.hpp): a folder where another run is under way is
// refused at once, and a job started meanwhile in this folder is refused
// while this dialogue waits for its answers. Rejected input lets the
// folder go with the process's end, having created nothing.
std::optional<run_failure> open_the_dialogue();

// The two questions. An empty answer means the input was refused (and the
// refusal, if any, was printed): the run ends with status 1.
std::optional<std::int64_t> ask_target_count();
std::optional<int> ask_cpu_percent();
// Both, the second only once the first is accepted.
std::optional<run_job> ask_for_the_job();

}  // namespace prvosito
