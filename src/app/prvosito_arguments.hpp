// prvosito's command line. Without a job on it the program holds its
// dialogue, which stays the program's interface byte for byte; with one,
// `prvosito [--fsync] N [PCT]`, it asks nothing and waits for nothing, for
// scripts and shells. --fsync has the name dd and rsync give the same
// promise; -h, --help and --version answer at once. prvosito-mpi takes the
// same, under its own name and with a help of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "command_line.hpp"
#include "dialogue.hpp"

namespace prvosito {

// What the command line asks of a run.
struct run_options {
    bool durable = false;         // --fsync: both results on the disk before the report
    bool resume = false;          // --pokracuj: the stopped run in the folder continued
    bool discard = false;         // --zahod: the stopped run in the folder discarded
    std::optional<run_job> job;   // empty: the dialogue asks for it
};

// The arguments of `program` (prvosito or prvosito-mpi; argv[0]
// excluded): none, or --fsync alone, mean the dialogue; N and an optional
// PCT (and --fsync anywhere among them) a job; prvosito's --pokracuj or
// --zahod alone (with --fsync) continue or discard the stopped run in the
// folder, whose journal holds the job; anything else is answered
// here, a refusal with a Chyba line and status 1. --help answers with
// prvosito-mpi's text under that name, with prvosito's under any other.
std::variant<run_options, option_answer> parse_prvosito_arguments(std::span<const std::string_view> args,
                                                                  std::string_view program = "prvosito");

}  // namespace prvosito
