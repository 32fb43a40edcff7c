// The command lines of both programs: prvosito takes --help, --version and
// --fsync (its real input is the dialogue), the checker takes a file and
// the random-access options.
//
// Parsing gives values, never prints: each program's main prints the answer
// and returns its status, so the exit codes stay decided in one place. The
// help texts live here, next to the rules they describe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace prvosito {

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

// What prvosito's command line asks of a run that goes on to the dialogue.
struct run_options {
    bool durable = false;  // --fsync: both results on the disk before the report
};

// prvosito's arguments (argv[0] excluded): none, or --fsync alone, mean the
// usual dialogue; anything else is answered here.
std::variant<run_options, option_answer> parse_prvosito_arguments(std::span<const std::string_view> args);

inline constexpr const char* DEFAULT_PRIME_FILE = "tmp.bin";

// The checker's jobs. Indexes are 1-based, as in the programs' reports.
struct check_file {
    std::string path;
};
struct print_nth {
    std::int64_t index;
    std::string path;
};
struct print_range {
    std::int64_t first;
    std::int64_t last;
    std::string path;
};
// The true gaps of a prime file (or a statistics file's), as text or, with
// `chart`, as an SVG picture written to that path.
struct print_gaps {
    std::optional<std::string> chart;
    std::string path;
};
// Look-ups by value: the values in [low, high], or how many are <= `value`.
struct print_between {
    std::int64_t low;
    std::int64_t high;
    std::string path;
};
struct count_up_to {
    std::int64_t value;
    std::string path;
};
using checker_command =
    std::variant<check_file, print_nth, print_range, print_gaps, print_between, count_up_to, option_answer>;

checker_command parse_checker_arguments(std::span<const std::string_view> args);

// A strict positive decimal: digits only, at least 1, within int64.
std::optional<std::int64_t> parse_positive_index(std::string_view text);

// A strict decimal that may be 0: digits only, within int64.
std::optional<std::int64_t> parse_value(std::string_view text);

}  // namespace prvosito
