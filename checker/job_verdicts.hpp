// What every job of the checker shares: its exit statuses and how a
// failure is said. Verdicts go to standard output, errors ("Chyba: ...")
// to standard error, flushed in the order they were said.
#pragma once

#include <string>

#include "run_failure.hpp"

namespace prvosito {

inline constexpr int EXIT_VALID = 0;
inline constexpr int EXIT_INVALID = 1;     // an invalid file, a refused argument, an index outside the file
inline constexpr int EXIT_UNREADABLE = 2;  // the file cannot be read, or the output cannot be written

// Says `failure` on standard error; returns `status`.
int say_failure(const run_failure& failure, int status);

// Writes a job's whole answer to standard output: EXIT_VALID, or
// EXIT_UNREADABLE when it cannot be written (silently when the reader of a
// pipe has gone away).
int write_answer(const std::string& text);

// The visitor of a variant's alternatives, one lambda each.
template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};
// Spelled out for clang before 17, which does not yet deduce an aggregate's arguments.
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

}  // namespace prvosito
