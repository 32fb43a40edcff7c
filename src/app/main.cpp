// prvosito: writes exactly the requested number of primes to tmp.bin, using
// the chosen share of the processors, and reports how long it took. Its
// one process is the whole team of the run (solo_team.hpp); the order of
// the stages is the one prvosito-mpi's processes follow too
// (run_flow.hpp).
#include <optional>

#include "exit_status.hpp"
#include "file_io.hpp"
#include "report.hpp"
#include "resumable_work.hpp"
#include "run_flow.hpp"
#include "solo_team.hpp"

using namespace prvosito;

int main(int argc, char** argv)
{
    // First of all, so that no file of the run can take a closed standard
    // descriptor's number, not even the answer to --help.
    if (auto failure = secure_standard_streams()) {
        say_failure(*failure);
        return EXIT_RUN_FAILED;
    }
    run_options options;
    if (const std::optional<int> status = answer_arguments(argc, argv, options, "prvosito")) return *status;
    if (options.discard) return discard_resumable_work(options.durable);
    solo_team team;
    return run_the_job(team, options);
}
