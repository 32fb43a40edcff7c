// What becomes of the work a stopped run left in the folder: a resumable
// pair, its staging tmp.bin and its journal (run_names.hpp). `prvosito
// --pokracuj` continues it and refuses a journal it cannot trust, leaving
// the folder as it was; a fresh job of the same target continues it too,
// since that is what its user asked for again, and any other job replaces
// it with one line that says how much work it throws away;
// `prvosito --zahod` discards it and says the space freed. All of these
// run with the folder lock held.
#pragma once

#include <optional>
#include <string>

#include "dialogue.hpp"
#include "run_failure.hpp"
#include "stopped_run.hpp"

namespace prvosito {

// The run to continue, nothing, or why not, with the exit status.
struct work_decision {
    std::optional<stopped_run> run;
    std::optional<run_failure> failure;
    int status = 0;  // with a failure
};

// For `--pokracuj`: the stopped run in the folder; with none, or with a
// journal that cannot be trusted, a failure with EXIT_NOT_RESUMABLE.
work_decision work_to_continue();

// For a fresh `job`: the stopped run of the same target, when the team
// `can_continue` one; another's work is replaced (the pair removed after a
// "Pozor: ..." line), and so is a journal that cannot be trusted.
work_decision work_for_job(const run_job& job, bool can_continue);

// `--zahod`: removes every resumable pair, saying what and how many bytes
// it frees, or that there is none; the exit status.
int discard_resumable_work(bool durable);

}  // namespace prvosito
