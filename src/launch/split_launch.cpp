// The two checks share the one condition of a step of several tasks, so
// that before and after MPI_Init they refuse the same launches.
#include "split_launch.hpp"

#include <string>

namespace prvosito {

namespace {

std::optional<int> several_step_tasks(const launch_environment& launch)
{
    if (!launch.in_slurm_step || !launch.step_tasks || *launch.step_tasks < 2) return std::nullopt;
    return launch.step_tasks;
}

}  // namespace

std::optional<int> split_before_start(const launch_environment& launch)
{
    if (launch.from_process_manager) return std::nullopt;
    return several_step_tasks(launch);
}

std::optional<int> split_after_start(const launch_environment& launch, int world_size)
{
    if (launch.from_mpirun || world_size > 1) return std::nullopt;
    return several_step_tasks(launch);
}

bool says_split_refusal(const launch_environment& launch)
{
    return launch.proc_id.value_or(0) == 0;
}

run_failure split_launch_failure(int tasks)
{
    return run_failure{"procesy od Slurmu (" + std::to_string(tasks) +
                       ") nie su jednou ulohou MPI; spustite prvosito-mpi cez srun --mpi=pmix."};
}

}  // namespace prvosito
