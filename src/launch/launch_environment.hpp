// What the launcher told this process through its environment: Slurm's
// job, step and task, and whether a process manager of an MPI launcher
// (PMIx, PMI, mpirun) started it. It is read once into a record of plain
// values, from the variables by name, so that the rules built on it
// (task_cpus.hpp, split_launch.hpp) are pure functions of that record and
// a table of environments tests them without touching the process's own.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace prvosito {

struct launch_environment {
    bool in_slurm_job = false;             // SLURM_JOB_ID is set: a job's allocation
    bool in_slurm_step = false;            // SLURM_STEP_ID is set: a task of srun's step
    std::optional<int> cpus_per_task;      // SLURM_CPUS_PER_TASK (-c)
    std::optional<int> cpus_on_node;       // SLURM_CPUS_ON_NODE
    std::optional<int> step_tasks;         // SLURM_STEP_NUM_TASKS, else SLURM_NTASKS
    std::string tasks_per_node;            // SLURM_STEP_TASKS_PER_NODE, else SLURM_TASKS_PER_NODE
    std::optional<int> node_id;            // SLURM_NODEID: this node's index in the step
    std::optional<int> local_id;           // SLURM_LOCALID: this task's index on its node
    std::optional<int> proc_id;            // SLURM_PROCID: this task's index in the step
    bool from_process_manager = false;     // PMIX_RANK, PMIX_NAMESPACE, PMI_RANK, PMI_FD or mpirun's
    bool from_mpirun = false;              // OMPI_COMM_WORLD_SIZE: mpirun started this process
    std::optional<int> mpirun_local_size;  // OMPI_COMM_WORLD_LOCAL_SIZE: mpirun's processes on this node
    std::optional<int> mpirun_local_rank;  // OMPI_COMM_WORLD_LOCAL_RANK
};

// The variables by name, as the environment holds them.
using environment_variables = std::map<std::string, std::string, std::less<>>;

// The record from `variables`. A count that is not a whole number from 0
// up is taken as unset: the rules then fall back as if it were missing.
launch_environment launch_environment_from(const environment_variables& variables);

// The record from this process's environment.
launch_environment read_launch_environment();

// The CPUs this process's affinity mask allows (sched_getaffinity), 0
// when the system does not say.
int affinity_cpus();

}  // namespace prvosito
