// What a launch gives a task and what it refuses, as tables of
// environments: a task's CPUs under every way Slurm or mpirun inside a
// Slurm job starts it, Slurm's task-count lists, and the launches that
// would split one job into several.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launch_environment.hpp"
#include "split_launch.hpp"
#include "task_cpus.hpp"
#include "worker_budget.hpp"

using namespace prvosito;

namespace {

// A job's allocation, and a task of srun's step in it.
const environment_variables JOB = {{"SLURM_JOB_ID", "42"}};

// Takes the first set by value, so shared sets such as JOB stay as they are for the next case. The
// two sets are meant to have no name in common: insert adds entries and is no way to override one,
// so a case that needs another value for a name has to start from a set without it.
environment_variables with(environment_variables variables, const environment_variables& more)
{
    variables.insert(more.begin(), more.end());
    return variables;
}

// A job ID with a step ID marks a task of a step, while with(JOB, ...) leaves the step ID out, as
// for the batch script. The difference decides results: SLURM_NTASKS=3 is a split launch with a
// step ID and none without it.
environment_variables step_task(const environment_variables& more)
{
    return with(with(JOB, {{"SLURM_STEP_ID", "0"}}), more);
}

// A list gives the tasks of the nodes in node order, and N(xR) stands for R nodes in a row with N
// tasks on each. In 1,4(x2),2 node 0 has 1 task, nodes 1 and 2 have 4, and node 3 has 2.
TEST(TasksOnNode, ReadsSlurmsCountLists)
{
    struct list_case {
        std::string list;
        // Counted from zero and across the repeats, so 2(x3) covers nodes 0 to 2 and node 3 lies
        // past its end.
        int node;
        // Empty both for a node past the end of the list and for a list that cannot be read.
        std::optional<int> tasks;
    };
    // A malformed list is refused as a whole, even where an entry before the flaw covers the node:
    // a trailing comma after 2, or junk after 2(x2), gives nothing for node 0.
    const std::vector<list_case> cases = {
        {"3", 0, 3},
        {"3", 1, std::nullopt},          // one node only
        {"2(x3)", 0, 2},
        {"2(x3)", 2, 2},
        {"2(x3)", 3, std::nullopt},
        {"2(x3),1", 3, 1},
        {"1,4(x2),2", 0, 1},
        {"1,4(x2),2", 2, 4},
        {"1,4(x2),2", 3, 2},
        {"12,1", 0, 12},                 // more than one digit
        {"", 0, std::nullopt},
        {"2(x0)", 0, std::nullopt},      // no node
        {"2(3)", 0, std::nullopt},
        {"2(x3", 0, std::nullopt},
        {"2;1", 1, std::nullopt},
        {"2,", 0, std::nullopt},
        {"2(x2)junk", 0, std::nullopt},
        {"x", 0, std::nullopt},
        {"-1", 0, std::nullopt},
    };
    for (const list_case& c : cases) {
        // The list is printed in quotes so that the empty one can be seen in a failure message.
        EXPECT_EQ(tasks_on_node(c.list, c.node), c.tasks) << '"' << c.list << "\" node " << c.node;
    }
}

// The cluster: 15 CPUs a node, TaskPlugin=task/none, so that
// every task's mask is its whole node.
TEST(SlurmTaskCpus, ComeFromTheAllocationNeverMoreThanTheMask)
{
    struct cpus_case {
        const char* what;
        environment_variables variables;
        // Zero stands for an unknown mask; a count from Slurm is then taken without a cap.
        int mask_cpus;
        // Empty when there is no Slurm job, or when neither Slurm nor the mask gives a count.
        std::optional<int> cpus;
    };
    // The cases fix an order: SLURM_CPUS_PER_TASK first, then the node's CPUs divided among its
    // tasks, then the mask, which also caps the other two when it is known. For 2 tasks on 15
    // CPUs, 15 / 2 is 7 with 1 left over, which goes to local task 0: 8 and 7. For 3 tasks on 2
    // CPUs, local task 2 would get none and is raised to 1. Under mpirun the step's counts
    // describe its daemons, so Open MPI's local size divides the node instead: 15 / 3 = 5.
    const std::vector<cpus_case> cases = {
        {"no Slurm job", {}, 15, std::nullopt},
        {"no Slurm job, whatever its variables say", {{"SLURM_CPUS_PER_TASK", "2"}}, 15, std::nullopt},
        {"srun -c 5", step_task({{"SLURM_CPUS_PER_TASK", "5"}, {"SLURM_CPUS_ON_NODE", "15"}}), 15, 5},
        {"srun -c 5 under a mask of 3", step_task({{"SLURM_CPUS_PER_TASK", "5"}}), 3, 3},
        {"srun -c 5, mask unknown", step_task({{"SLURM_CPUS_PER_TASK", "5"}}), 0, 5},
        {"srun -N3 -n3 without -c: one task a node takes the node",
         step_task({{"SLURM_CPUS_ON_NODE", "15"}, {"SLURM_STEP_TASKS_PER_NODE", "1(x3)"}, {"SLURM_NODEID", "2"},
                    {"SLURM_LOCALID", "0"}}),
         15, 15},
        {"two tasks on a node of 15, the first", step_task({{"SLURM_CPUS_ON_NODE", "15"},
                                                             {"SLURM_STEP_TASKS_PER_NODE", "2(x3)"},
                                                             {"SLURM_NODEID", "1"}, {"SLURM_LOCALID", "0"}}),
         15, 8},
        {"two tasks on a node of 15, the second", step_task({{"SLURM_CPUS_ON_NODE", "15"},
                                                              {"SLURM_STEP_TASKS_PER_NODE", "2(x3)"},
                                                              {"SLURM_NODEID", "1"}, {"SLURM_LOCALID", "1"}}),
         15, 7},
        {"this node's count, not the first node's", step_task({{"SLURM_CPUS_ON_NODE", "15"},
                                                                {"SLURM_STEP_TASKS_PER_NODE", "1,3"},
                                                                {"SLURM_NODEID", "1"}, {"SLURM_LOCALID", "2"}}),
         15, 5},
        {"the step's count before the job's", step_task({{"SLURM_CPUS_ON_NODE", "12"},
                                                          {"SLURM_STEP_TASKS_PER_NODE", "4"},
                                                          {"SLURM_TASKS_PER_NODE", "1"}, {"SLURM_NODEID", "0"}}),
         15, 3},
        {"the job's count when the step's is missing",
         step_task({{"SLURM_CPUS_ON_NODE", "12"}, {"SLURM_TASKS_PER_NODE", "2"}, {"SLURM_NODEID", "0"}}), 15, 6},
        {"more tasks than CPUs on the node", step_task({{"SLURM_CPUS_ON_NODE", "2"},
                                                         {"SLURM_STEP_TASKS_PER_NODE", "3"},
                                                         {"SLURM_LOCALID", "2"}}),
         15, 1},
        {"an unreadable count list: the mask",
         step_task({{"SLURM_CPUS_ON_NODE", "12"}, {"SLURM_STEP_TASKS_PER_NODE", "many"}}), 15, 15},
        {"the batch script, one process", with(JOB, {{"SLURM_CPUS_ON_NODE", "6"}, {"SLURM_TASKS_PER_NODE", "3"}}),
         15, 6},
        {"the node's share under a narrower mask",
         with(JOB, {{"SLURM_CPUS_ON_NODE", "6"}}), 4, 4},
        {"mpirun in the allocation: its processes on the node share it",
         step_task({{"SLURM_CPUS_ON_NODE", "15"}, {"SLURM_STEP_TASKS_PER_NODE", "1(x2)"},
                    {"OMPI_COMM_WORLD_SIZE", "6"}, {"OMPI_COMM_WORLD_LOCAL_SIZE", "3"},
                    {"OMPI_COMM_WORLD_LOCAL_RANK", "2"}}),
         15, 5},
        {"mpirun without its node count: the mask",
         step_task({{"SLURM_CPUS_ON_NODE", "15"}, {"OMPI_COMM_WORLD_SIZE", "6"}}), 15, 15},
        {"mpirun in the allocation with -c", with(JOB, {{"SLURM_CPUS_PER_TASK", "4"}, {"OMPI_COMM_WORLD_SIZE", "2"},
                                                        {"OMPI_COMM_WORLD_LOCAL_SIZE", "2"}}),
         15, 4},
        {"nothing said: the mask", JOB, 15, 15},
        {"nothing said and no mask", JOB, 0, std::nullopt},
        {"-c 0 or malformed counts are not said", step_task({{"SLURM_CPUS_PER_TASK", "0"}, {"SLURM_CPUS_ON_NODE", "x"}}),
         9, 9},
        {"a signed count is not one", with(JOB, {{"SLURM_CPUS_PER_TASK", "-4"}, {"SLURM_CPUS_ON_NODE", "+6"}}), 9, 9},
    };
    for (const cpus_case& c : cases) {
        EXPECT_EQ(slurm_task_cpus(launch_environment_from(c.variables), c.mask_cpus), c.cpus) << c.what;
    }
}

// The two tasks of a node share it exactly, whatever it holds.
TEST(SlurmTaskCpus, TheTasksOfANodeTakeExactlyItsCpus)
{
    for (int cpus = 1; cpus <= 17; ++cpus) {
        // The tasks stop at the number of CPUs because a task gets at least one: 3 tasks on 2 CPUs
        // would add up to 3.
        for (int tasks = 1; tasks <= cpus; ++tasks) {
            int taken = 0;
            for (int local = 0; local < tasks; ++local) {
                // SLURM_NODEID is left out, so a list with a single entry must be usable without
                // it.
                const environment_variables task = step_task({{"SLURM_CPUS_ON_NODE", std::to_string(cpus)},
                                                              {"SLURM_STEP_TASKS_PER_NODE", std::to_string(tasks)},
                                                              {"SLURM_LOCALID", std::to_string(local)}});
                // The mask of 64 is above the largest node tried, 17, so it cuts no share. A
                // missing result counts as 0 and shows up as a sum that is too small.
                taken += slurm_task_cpus(launch_environment_from(task), 64).value_or(0);
            }
            EXPECT_EQ(taken, cpus) << tasks << " tasks on " << cpus << " CPUs";
        }
    }
}

// With an allotment the result is the smaller of the two numbers, without one it is OpenMP's
// maximum unchanged. Since -7 is below 5 it comes through, and is not hidden behind a plausible 5.
TEST(AllottedMaxThreads, TheAllotmentCapsOpenMpsMaximum)
{
    EXPECT_EQ(allotted_max_threads(15, std::nullopt), 15);
    EXPECT_EQ(allotted_max_threads(15, 5), 5);
    EXPECT_EQ(allotted_max_threads(2, 5), 2);     // OMP_NUM_THREADS may lower it
    EXPECT_EQ(allotted_max_threads(-7, 5), -7);   // a wrapped maximum is still refused
}

// Two checks judge the same launch. The one before MPI starts has just the environment, and
// refuses several tasks that show no sign of an MPI launcher; the one after it can also hold the
// world size against the step's task count.
TEST(SplitLaunch, SeveralSlurmTasksThatAreNotOneMpiJobAreRefused)
{
    struct split_case {
        const char* what;
        environment_variables variables;
        int world_size;  // what MPI_Init says
        // The number of tasks to report when the launch is refused, empty when it may go on; the
        // same holds for after.
        std::optional<int> before;
        std::optional<int> after;
    };
    const environment_variables step3 = step_task({{"SLURM_STEP_NUM_TASKS", "3"}, {"SLURM_NTASKS", "3"}});
    // PMIX_RANK or PMI_RANK puts the verdict off: the first check lets the task start, and the
    // second refuses with 3 if the world size turns out to be 1. OMPI_COMM_WORLD_SIZE clears the
    // launch in both checks, so mpirun -np 1 passes although its daemons' step has 3 tasks.
    // Without a step ID, SLURM_NTASKS tells what the job asked for, not how many processes were
    // started.
    const std::vector<split_case> cases = {
        {"no Slurm", {}, 1, std::nullopt, std::nullopt},
        {"srun --mpi=none -n3", step3, 1, 3, 3},
        {"srun -n3, SLURM_NTASKS alone", step_task({{"SLURM_NTASKS", "3"}}), 1, 3, 3},
        {"the step's count before the job's", step_task({{"SLURM_STEP_NUM_TASKS", "2"}, {"SLURM_NTASKS", "6"}}), 1,
         2, 2},
        {"srun --mpi=pmix -n3, one MPI job", with(step3, {{"PMIX_RANK", "1"}, {"PMIX_NAMESPACE", "slurm.pmix.42.0"}}),
         3, std::nullopt, std::nullopt},
        {"srun --mpi=pmix -n3, but each process alone", with(step3, {{"PMIX_RANK", "1"}}), 1, std::nullopt, 3},
        {"srun --mpi=pmi2 -n3, each process alone", with(step3, {{"PMI_RANK", "0"}, {"PMI_FD", "5"}}), 1,
         std::nullopt, 3},
        {"srun -n1", step_task({{"SLURM_STEP_NUM_TASKS", "1"}}), 1, std::nullopt, std::nullopt},
        {"the batch script of sbatch -n3: no step, one process", with(JOB, {{"SLURM_NTASKS", "3"}}), 1, std::nullopt,
         std::nullopt},
        {"mpirun -np 6 in the allocation, in its daemons' step",
         with(step3, {{"OMPI_COMM_WORLD_SIZE", "6"}, {"PMIX_RANK", "4"}}), 6, std::nullopt, std::nullopt},
        {"mpirun -np 1 in the allocation, in its daemons' step", with(step3, {{"OMPI_COMM_WORLD_SIZE", "1"}}), 1,
         std::nullopt, std::nullopt},
        {"an unreadable count", step_task({{"SLURM_STEP_NUM_TASKS", "three"}}), 1, std::nullopt, std::nullopt},
    };
    for (const split_case& c : cases) {
        const launch_environment launch = launch_environment_from(c.variables);
        EXPECT_EQ(split_before_start(launch), c.before) << c.what;
        // This runs even where the first check has refused, so the second must reach the same
        // count by itself.
        EXPECT_EQ(split_after_start(launch, c.world_size), c.after) << c.what;
    }
}

// The tasks of a split step come to the same verdict, so one speaks for the rest; otherwise three
// tasks would print the line three times. A task without SLURM_PROCID speaks too, since its
// silence could lose the message altogether.
TEST(SplitLaunch, OnlyTheStepsFirstTaskSaysTheRefusal)
{
    EXPECT_TRUE(says_split_refusal(launch_environment_from(step_task({{"SLURM_PROCID", "0"}}))));
    EXPECT_FALSE(says_split_refusal(launch_environment_from(step_task({{"SLURM_PROCID", "2"}}))));
    EXPECT_TRUE(says_split_refusal(launch_environment_from(step_task({}))));
    // The 3 in the text is the count passed in, and the wording is compared exactly.
    EXPECT_EQ(failure_line(split_launch_failure(3)),
              "Chyba: procesy od Slurmu (3) nie su jednou ulohou MPI; spustite prvosito-mpi cez srun --mpi=pmix.");
}

}  // namespace
