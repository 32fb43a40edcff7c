// The CPUs Slurm gave this task, which its workers may take, instead of
// the node's whole count: with TaskPlugin=task/none every task's mask
// is the whole node, so two tasks on a node would each take all of it.
//
// The rule, first that applies, never more than the affinity mask allows
// and never below 1:
//  1. SLURM_CPUS_PER_TASK (srun or sbatch -c): that many.
//  2. SLURM_CPUS_ON_NODE, the CPUs of the job (or of srun's step) on this
//     node, shared among the tasks on the node, the lower local indexes
//     taking one more where it does not divide: under mpirun its
//     processes on the node (OMPI_COMM_WORLD_LOCAL_SIZE and _RANK, since
//     Slurm's step there is mpirun's daemons, one a node); in srun's step
//     the step's count on this node (SLURM_STEP_TASKS_PER_NODE at
//     SLURM_NODEID, index SLURM_LOCALID); outside a step (the batch
//     script, salloc's shell) this one process.
//  3. The affinity mask alone.
// Outside a Slurm job (no SLURM_JOB_ID) there is no allotment.
#pragma once

#include <optional>
#include <string_view>

#include "launch_environment.hpp"

namespace prvosito {

// The CPUs of this task under Slurm, `mask_cpus` being what its affinity
// mask allows (0 when unknown: no cap), or nothing outside a Slurm job.
std::optional<int> slurm_task_cpus(const launch_environment& launch, int mask_cpus);

// The tasks on node `node` of a count list as Slurm writes it, "2(x3),1"
// for three nodes of two tasks and one of one, or nothing when the list
// does not reach that node or is not one.
std::optional<int> tasks_on_node(std::string_view tasks_per_node, int node);

}  // namespace prvosito
