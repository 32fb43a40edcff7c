// The true gaps of a file (--medzery): counted from a prime file, or read
// back from a statistics file, which it knows by its whole header line;
// as text in the statistics file's format, or as an SVG picture (--graf).
#pragma once

#include "kontrola_arguments.hpp"

namespace prvosito {

int run_gaps(const print_gaps& job);

}  // namespace prvosito
