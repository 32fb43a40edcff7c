// The checker's command line: a file, and the options that check it or
// read values out of it. It takes at most one file, after its options; a
// name that starts with '-' is an unknown option (write ./-name for such
// a file). Without a file it reads tmp.bin of the current folder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "command_line.hpp"

namespace prvosito {

// The checker's jobs. Indexes are 1-based, as in the programs' reports.
// The check, of any count or (--pocet) of exactly `expected_count`.
struct check_file {
    std::string path;
    std::optional<std::int64_t> expected_count;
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
// The tables of gap research: the maximal gaps (--rekordy), or the first
// occurrence of every gap (--prve-vyskyty).
enum class gap_table { maximal_gaps, first_occurrences };
struct print_gap_table {
    gap_table table;
    std::string path;
};
using checker_command = std::variant<check_file, print_nth, print_range, print_gaps, print_between, count_up_to,
                                     print_gap_table, option_answer>;

checker_command parse_checker_arguments(std::span<const std::string_view> args);

}  // namespace prvosito
