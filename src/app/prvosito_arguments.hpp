// prvosito's command line. Its real input is the dialogue; the command
// line takes --fsync, which has the name dd and rsync give the same
// promise, and answers -h, --help and --version. prvosito-mpi takes the
// same, under its own name.
#pragma once

#include <span>
#include <string_view>
#include <variant>

#include "command_line.hpp"

namespace prvosito {

// What the command line asks of a run that goes on to the dialogue.
struct run_options {
    bool durable = false;  // --fsync: both results on the disk before the report
};

// The arguments of `program` (prvosito or prvosito-mpi; argv[0]
// excluded): none, or --fsync alone, mean the usual dialogue; anything
// else is answered here.
std::variant<run_options, option_answer> parse_prvosito_arguments(std::span<const std::string_view> args,
                                                                  std::string_view program = "prvosito");

}  // namespace prvosito
