// The look-ups of prvosito-kontrola: values by index (--nth, --range) and
// by value (--medzi, --pi), read from the file with a handful of reads
// whatever its size. A question beyond the file's last value is answered
// as far as the file goes, and a note and status 1 say that it is only
// the file's part.
#pragma once

#include "kontrola_arguments.hpp"

namespace prvosito {

int run_nth(const print_nth& job);
int run_range(const print_range& job);
int run_between(const print_between& job);
int run_pi(const count_up_to& job);

}  // namespace prvosito
