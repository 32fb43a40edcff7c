// The order of the stages of one run, the same for prvosito and for every
// process of prvosito-mpi: the dialogue (or the job from the command line,
// which asks nothing and waits for nothing), the folder taken, the worker
// budget, the bound and the checks of the folder, the plan of the result
// and the places of its pieces, the staging file, the one parallel region,
// and the end of the run (run_ending.hpp). The team (run_team.hpp) says
// how each stage's outcome is shared; every failure is agreed on, so all
// processes end together.
#pragma once

#include "prvosito_arguments.hpp"
#include "run_team.hpp"

namespace prvosito {

// Runs the job `options` ask for with `team`; the exit status. The lead
// says what the team agreed on; every file of the run is created on the
// lead's main thread, where an interrupt is held off until the new file
// is recorded for removal.
int run_the_job(run_team& team, const run_options& options);

// The command line of `program`: --help and --version answer at once, and
// what is neither --fsync nor a job is refused. Prints the answer when
// `print` is set; empty when the run goes on, with what the arguments ask
// of it in `options`.
std::optional<int> answer_arguments(int argc, char** argv, run_options& options, std::string_view program,
                                    bool print = true);

}  // namespace prvosito
