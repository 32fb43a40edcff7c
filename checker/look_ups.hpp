// The look-ups of prvosito-kontrola: values by index (--nth, --range) and
// by value (--medzi, --pi), read from the file with a handful of reads
// whatever its size. A question beyond the file's last value is answered
// as far as the file goes, and a note and status 1 say that it is only
// the file's part. Also the refusal of a statistics file, which the check
// shares.
#pragma once

#include <optional>
#include <string>

#include "kontrola_arguments.hpp"

namespace prvosito {

// Refuses a statistics file (known by its whole header line) where prime
// values are wanted, in the words the look-ups use, with status 1; status 2
// when the file cannot be read; nothing when it may hold values. Every job
// that reads values asks this first.
std::optional<int> refuse_statistics_file(const std::string& path);

int run_nth(const print_nth& job);
int run_range(const print_range& job);
int run_between(const print_between& job);
int run_pi(const count_up_to& job);

}  // namespace prvosito
