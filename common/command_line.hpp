// What the command lines of both programs share: the answer when the
// arguments alone settle a run (help, version or refusal), and the strict
// numbers they take. Each program's own options and help text live with
// that program (src/app/prvosito_arguments.*, checker/kontrola_arguments.*).
//
// Both programs answer -h, --help and --version and refuse anything they
// do not know with the usage on standard error and status 1, so that a
// mistyped option never starts an hour-long run or checks the wrong file.
// Parsing gives values, never prints: each program's main prints the
// answer and returns its status, so the exit codes stay decided in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace prvosito {

// Status of a refused command line.
inline constexpr int STATUS_REFUSED = 1;

// What to print and how to end when the arguments alone settle the run:
// the help or the version (status 0, standard output) or a refusal with the
// usage (status 1, standard error).
struct option_answer {
    std::string text;
    bool to_stderr = false;
    int exit_status = 0;
};

// "<program> <version>\n", the version being the CMake project's.
std::string version_line(std::string_view program);

// "Chyba: <reason>\n" and the usage, on standard error with status 1.
option_answer refusal(const std::string& reason, std::string_view usage);

// `text` in single quotes, as a refusal names an argument.
std::string quoted(std::string_view text);

// The help (`usage` and `help`) or the version when it is the only argument.
std::optional<option_answer> answer_common_option(std::span<const std::string_view> args, std::string_view program,
                                                  std::string_view usage, std::string_view help);

// Whether an argument reads as an option: it starts with '-'.
bool looks_like_option(std::string_view arg);

// The one way every count, index and value of the programs is written
// (prvosito's and prvosito-mpi's N and PCT, the checker's numbers,
// PRVOSITO_MPI_WRITES_AT_ONCE):
//
//     number   = digits [ "." digits ] [ exponent ]
//     exponent = ( "e" | "E" ) [ "+" | "-" ] digits
//     digits   = one or more of 0-9
//
// and the number it spells must be exactly whole and at most
// 9223372036854775807: 10, 007, 10.0, 1.5e1, 1e3, 2.5E+9 and 1200e-2 are
// whole numbers; 1.5, 1e-1, 1., .5, 1e, a sign, a blank, a base prefix,
// anything after the number and the empty text are not; a whole number
// above int64 is too large. Each caller checks its own range (a count from
// 1, a value from 0, a share 1 to 100) and words its own refusal.
struct whole_number {
    enum class kind { value, not_whole, too_large };
    kind status = kind::not_whole;
    std::int64_t value = 0;
};
whole_number read_whole_number(std::string_view text);

}  // namespace prvosito
