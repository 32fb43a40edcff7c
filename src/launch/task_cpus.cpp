// The node's CPUs are shared out rather than divided down, so that the
// tasks of a node together take exactly what Slurm gave the node.
#include "task_cpus.hpp"

#include <algorithm>
#include <charconv>
#include <climits>

namespace prvosito {

namespace {

// The node's tasks and this task's index among them, where they are known.
struct node_tasks {
    int count = 0;
    int index = 0;
};

std::optional<node_tasks> tasks_sharing_the_node(const launch_environment& launch)
{
    if (launch.from_mpirun) {
        if (!launch.mpirun_local_size) return std::nullopt;
        return node_tasks{*launch.mpirun_local_size, launch.mpirun_local_rank.value_or(0)};
    }
    if (!launch.in_slurm_step) return node_tasks{1, 0};
    const std::optional<int> count = tasks_on_node(launch.tasks_per_node, launch.node_id.value_or(0));
    if (!count) return std::nullopt;
    return node_tasks{*count, launch.local_id.value_or(0)};
}

std::optional<int> share_of_the_node(const launch_environment& launch)
{
    if (!launch.cpus_on_node || *launch.cpus_on_node < 1) return std::nullopt;
    const std::optional<node_tasks> tasks = tasks_sharing_the_node(launch);
    if (!tasks || tasks->count < 1) return std::nullopt;
    const int cpus = *launch.cpus_on_node;
    return cpus / tasks->count + (tasks->index < cpus % tasks->count ? 1 : 0);
}

// A whole number from 0 up at the front of `text`, which it leaves after it.
std::optional<int> take_count(std::string_view& text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || value < 0) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

bool take(std::string_view& text, std::string_view expected)
{
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
}

}  // namespace

std::optional<int> tasks_on_node(std::string_view tasks_per_node, int node)
{
    // The whole list is read before it is believed: a list that goes wrong
    // past this node's entry is not one that Slurm wrote.
    std::string_view rest = tasks_per_node;
    std::optional<int> found;
    int first_node = 0;
    while (!rest.empty()) {
        const std::optional<int> tasks = take_count(rest);
        if (!tasks) return std::nullopt;
        int repeats = 1;
        if (take(rest, "(x")) {
            const std::optional<int> times = take_count(rest);
            if (!times || *times < 1 || !take(rest, ")")) return std::nullopt;
            repeats = *times;
        }
        if (!found && node >= first_node && node - first_node < repeats) found = tasks;
        first_node += std::min(repeats, INT_MAX - first_node);
        if (!rest.empty() && (!take(rest, ",") || rest.empty())) return std::nullopt;
    }
    return found;
}

std::optional<int> slurm_task_cpus(const launch_environment& launch, int mask_cpus)
{
    if (!launch.in_slurm_job) return std::nullopt;
    std::optional<int> allotted = share_of_the_node(launch);
    if (launch.cpus_per_task && *launch.cpus_per_task >= 1) allotted = launch.cpus_per_task;
    if (mask_cpus < 1) return allotted ? std::max(*allotted, 1) : allotted;
    return allotted ? std::clamp(*allotted, 1, mask_cpus) : mask_cpus;
}

}  // namespace prvosito
