// prvosito-mpi: the same run as prvosito's, shared by the processes of an
// MPI job (mpirun -np R prvosito-mpi), on one machine or many that see
// the working folder as one shared folder.
//
// Rank 0 holds the dialogue, the folder lock and the run's files exactly
// as prvosito does, and publishes; the others only sieve their slices and
// write them into the shared staging file. Each process applies the CPU
// share to its own machine, and the workers of all processes together take
// the slices of one run with their total count, so the results are byte
// for byte those of prvosito with that many workers. The stages are
// prvosito's own (run_flow.hpp), with the job's processes as the team
// (mpi_team.hpp); an interrupt ends rank 0 (mpirun's SIGTERM), whose
// handler keeps the staging file and its journal for --pokracuj once the
// journal is saved (removes it before), as prvosito's does.
//
// A launch that would split the job (Slurm's step has several tasks that
// are not one MPI job, split_launch.hpp) is refused first, before MPI_Init
// where it can be told from the environment alone, and before the folder
// is touched in any case.
#include <optional>

#include "exit_status.hpp"
#include "file_io.hpp"
#include "job_exchanges.hpp"
#include "mpi_team.hpp"
#include "mpi_world.hpp"
#include "report.hpp"
#include "resumable_work.hpp"
#include "run_flow.hpp"
#include "split_launch.hpp"

using namespace prvosito;

namespace {

// Every task of a split launch ends with the refusal; only the step's
// first says it, so that the console holds it once.
int refuse_split_launch(const launch_environment& launch, int tasks)
{
    if (says_split_refusal(launch)) say_failure(split_launch_failure(tasks));
    return EXIT_REJECTED;
}

}  // namespace

int main(int argc, char** argv)
{
    // First of all, as in prvosito: no file of the run may take a closed
    // standard descriptor's number.
    const std::optional<run_failure> streams = secure_standard_streams();
    const launch_environment launch = read_launch_environment();
    if (const std::optional<int> tasks = split_before_start(launch)) return refuse_split_launch(launch, *tasks);
    const mpi_world world(argc, argv);
    if (auto failure = agree_on_failure(world, streams ? streams : world.start_failure())) {
        if (world.is_lead()) say_failure(*failure);
        return EXIT_RUN_FAILED;
    }
    if (const std::optional<int> tasks = split_after_start(launch, world.size())) return refuse_split_launch(launch, *tasks);
    run_options options;
    if (const std::optional<int> status = answer_arguments(argc, argv, options, "prvosito-mpi", world.is_lead())) {
        return *status;
    }
    // Rank 0 holds the folder, so it alone discards; every process ends
    // with its status.
    if (options.discard) return share_status(world.is_lead() ? discard_resumable_work(options.durable) : 0);
    mpi_team team(world);
    return run_the_job(team, options);
}
