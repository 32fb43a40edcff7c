// The look-ups of prvosito-kontrola: values by index (--nth, --range) and
// by value (--medzi, --pi), read from the file with a handful of reads
// whatever its size. A question beyond the file's last value is answered
// as far as the file goes, and a note and status 1 say that it is only
// the file's part. Also the refusal of a statistics file, which the check
// shares.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "kontrola_arguments.hpp"
#include "prime_file.hpp"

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

// What the look-ups share with the other jobs that refuse what is no prime
// file (gap_table_job): the file opened for a look-up, a file of values that
// starts with 2 and no statistics file, or the exit status once refused;
// the refusal of a file as no prime file, for the reason `why`; and that of
// two values out of order.
std::variant<prime_file, int> open_for_look_up(const std::string& path);
int say_no_prime_file(const std::string& path, const std::string& why);
int say_disorder(const prime_file& file, const out_of_order& disorder);

}  // namespace prvosito
