// A launch that would split one job into several: Slurm's step says it
// has several tasks, but they are not one MPI job, so each would run the
// whole job on its own in the same folder. srun without a process manager
// that Open MPI speaks (srun --mpi=none) is refused before MPI_Init, in
// which Open MPI would abort the task; a task that MPI_Init then leaves
// alone in its world (a process manager it did not join) after it.
// mpirun inside an allocation is never refused: its processes carry
// mpirun's own variables, whatever Slurm step its daemons run in.
#pragma once

#include <optional>

#include "launch_environment.hpp"
#include "run_failure.hpp"

namespace prvosito {

// The step's task count when the launch is refused before MPI_Init: a
// task of a step of several and no process manager's variables.
std::optional<int> split_before_start(const launch_environment& launch);

// The step's task count when the launch is refused once MPI_Init has
// said the world's size: one process of a step of several, not mpirun's.
std::optional<int> split_after_start(const launch_environment& launch, int world_size);

// Whether this task says the refusal: the step's first (SLURM_PROCID 0),
// so that it is said once, or one whose index is unknown.
bool says_split_refusal(const launch_environment& launch);

// The refusal of a launch split into `tasks` processes, naming the fix.
run_failure split_launch_failure(int tasks);

}  // namespace prvosito
