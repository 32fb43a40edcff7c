// The check of a prime file (prvosito-kontrola [FILE]): the verdict on
// standard output, valid with the count and the last prime, or the first
// fault; the progress line on standard error, only when that is a
// terminal, so that pipes and files get clean bytes.
#pragma once

#include <cstdio>
#include <string>

#include "kontrola_arguments.hpp"
#include "prime_file_check.hpp"

namespace prvosito {

// Runs the check; the exit status.
int run_check(const check_file& job);

// Says the fault of the file at `path` on `to`: standard output for the
// check, whose verdict it is, standard error for a job that needs a sound
// file to give its data; EXIT_INVALID.
int say_fault(const std::string& path, const file_fault& fault, std::FILE* to);

// Why a file cut inside a value is no file of values: "ma N bajtov, ...".
std::string partial_value_reason(const partial_value& cut);

}  // namespace prvosito
