// The tables of gap research (--rekordy, --prve-vyskyty): the maximal gaps
// or the first occurrence of every gap of a prime file, as ';'-separated
// lines under a header, on standard output.
#pragma once

#include "kontrola_arguments.hpp"

namespace prvosito {

int run_gap_table(const print_gap_table& job);

}  // namespace prvosito
