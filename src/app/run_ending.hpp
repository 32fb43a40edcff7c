// The end of a run, successful or not: from the moment its first file may
// exist, an interrupt removes its files; a run whose sieve succeeded
// writes its statistics, puts both results in place (a durable run's on
// the disk, names and all), reports and lets the folder go before its exit
// pause; a failed one removes its files and says why. Only the lead of a
// team has files, and only it ends a run this way.
#pragma once

#include "prvosito_arguments.hpp"
#include "run_failure.hpp"
#include "run_files.hpp"
#include "run_team.hpp"
#include "write_plan.hpp"

namespace prvosito {

// What one run is, as its end needs it: the command line's options, the
// job, whether the dialogue asked for it, when its clock started and how
// many workers the team asked for.
struct run_context {
    run_options options;
    run_job job;
    bool asked = false;
    double start_time = 0;
    int requested_workers = 0;
    std::optional<write_way> forced_way;  // the user's PRVOSITO_WRITES
};

// While the run's files exist: an interrupt, or libgomp ending the
// process, removes them first.
void arm_run_cleanup(run_files& files);

// The end of a run whose sieve succeeded: a note when the runtime started
// fewer workers than asked for, the statistics, both results put in
// place, the report, the folder let go, and the exit pause after the
// dialogue; the exit status.
int finish_run(const run_context& run, const team_outcome& sieved, run_files& files);
// Removes the run's files and says why the run failed; the exit status.
int fail_run(const run_failure& failure, run_files& files);

}  // namespace prvosito
