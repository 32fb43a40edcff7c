// The names of every variable read are in one list, so that the process's
// environment and a test's table go through the same parse.
#include "launch_environment.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include <sched.h>

namespace prvosito {

namespace {

// read_launch_environment copies only these names, so a variable that launch_environment_from
// looks up but this list lacks would work in a test's table and stay unset in a real run. The
// array's length is written out and has to grow with the list.
constexpr std::array<std::string_view, 18> LAUNCH_VARIABLES = {
    "SLURM_JOB_ID",          "SLURM_STEP_ID",          "SLURM_CPUS_PER_TASK",       "SLURM_CPUS_ON_NODE",
    "SLURM_STEP_NUM_TASKS",  "SLURM_NTASKS",           "SLURM_STEP_TASKS_PER_NODE", "SLURM_TASKS_PER_NODE",
    "SLURM_NODEID",          "SLURM_LOCALID",          "SLURM_PROCID",              "PMIX_RANK",
    "PMIX_NAMESPACE",        "PMI_RANK",               "PMI_FD",                    "OMPI_COMM_WORLD_SIZE",
    "OMPI_COMM_WORLD_LOCAL_SIZE", "OMPI_COMM_WORLD_LOCAL_RANK"};

// Presence alone counts: a variable set to empty text is still found.
bool has(const environment_variables& variables, std::string_view name)
{
    return variables.find(name) != variables.end();
}

// The number must fill the whole text: "4" gives 4, while "4,2", " 4", "-1", empty text and a
// number too large for int all give nothing. Zero passes, so the rules that need at least one test
// for that themselves.
std::optional<int> count_of(const environment_variables& variables, std::string_view name)
{
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    const std::string& text = found->second;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

std::string text_of(const environment_variables& variables, std::string_view name)
{
    const auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
}

}  // namespace

launch_environment launch_environment_from(const environment_variables& variables)
{
    launch_environment launch;
    launch.in_slurm_job = has(variables, "SLURM_JOB_ID");
    launch.in_slurm_step = has(variables, "SLURM_STEP_ID");
    launch.cpus_per_task = count_of(variables, "SLURM_CPUS_PER_TASK");
    launch.cpus_on_node = count_of(variables, "SLURM_CPUS_ON_NODE");
    // Presence picks the variable, not whether it parses: a malformed step count gives no count at
    // all instead of falling back to SLURM_NTASKS.
    launch.step_tasks = has(variables, "SLURM_STEP_NUM_TASKS") ? count_of(variables, "SLURM_STEP_NUM_TASKS")
                                                               : count_of(variables, "SLURM_NTASKS");
    // Kept as text, since a list such as "2(x3),1" yields a count only together with a node's
    // index, in tasks_on_node.
    launch.tasks_per_node = has(variables, "SLURM_STEP_TASKS_PER_NODE")
                                ? text_of(variables, "SLURM_STEP_TASKS_PER_NODE")
                                : text_of(variables, "SLURM_TASKS_PER_NODE");
    launch.node_id = count_of(variables, "SLURM_NODEID");
    launch.local_id = count_of(variables, "SLURM_LOCALID");
    launch.proc_id = count_of(variables, "SLURM_PROCID");
    launch.from_mpirun = has(variables, "OMPI_COMM_WORLD_SIZE");
    // Includes from_mpirun, so split_before_start never refuses a process that mpirun started.
    launch.from_process_manager = launch.from_mpirun || has(variables, "PMIX_RANK") ||
                                  has(variables, "PMIX_NAMESPACE") || has(variables, "PMI_RANK") ||
                                  has(variables, "PMI_FD");
    launch.mpirun_local_size = count_of(variables, "OMPI_COMM_WORLD_LOCAL_SIZE");
    launch.mpirun_local_rank = count_of(variables, "OMPI_COMM_WORLD_LOCAL_RANK");
    return launch;
}

launch_environment read_launch_environment()
{
    environment_variables variables;
    for (const std::string_view name : LAUNCH_VARIABLES) {
        const std::string key(name);
        // An unset variable gets no entry, not an empty one, or has() would report it as set.
        if (const char* value = std::getenv(key.c_str())) variables.emplace(key, value);
    }
    return launch_environment_from(variables);
}

int affinity_cpus()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // Pid 0 means the calling thread. The call also fails when the kernel's mask is wider than
    // cpu_set_t; slurm_task_cpus takes the resulting 0 as no cap.
    if (sched_getaffinity(0, sizeof(mask), &mask) != 0) return 0;
    return CPU_COUNT(&mask);
}

}  // namespace prvosito
