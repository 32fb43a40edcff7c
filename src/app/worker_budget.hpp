// How many workers a run starts: the smallest number that reaches the
// chosen share of the OpenMP runtime's maximum, never above its thread
// limit, and what the run says when the runtime started fewer. The budget
// is worked out in 64 bits because the maximum comes from the environment
// (OMP_NUM_THREADS) and may be anything up to 2^31 - 1, or even negative
// when the runtime wraps a larger number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "run_failure.hpp"

namespace prvosito {

// The most workers a run starts. Each worker reserves a thread stack and
// its sieve window and write buffer, so a budget in the millions could only
// fail half-way; the largest machines this program is meant for have a few
// hundred hardware threads. Kept at 1000, the limit of earlier versions, so
// that what the program refuses has not changed.
inline constexpr int MAX_WORKERS = 1000;

// The OpenMP maximum `openmp_max` within `task_cpus`, the CPUs Slurm gave
// this task (task_cpus.hpp), when there are any: OMP_NUM_THREADS may
// lower the maximum under Slurm but not take more than the allotment. A
// maximum below 1 is kept, for check_worker_budget to refuse.
int allotted_max_threads(int openmp_max, std::optional<int> task_cpus);

// This process's maximum: omp_get_max_threads() within its allotment, read
// from its environment and affinity mask.
int max_threads_in_allotment();

// The smallest number of workers that reaches `cpu_percent` of
// `max_threads`: ceil(percent * max_threads / 100), exact for every int
// argument. A `max_threads` below 1 gives a budget below 1.
std::int64_t compute_worker_budget(int cpu_percent, int max_threads);

// The workers a run starts: the budget for the share, but never more than
// the runtime's thread limit (OMP_THREAD_LIMIT), which would quietly run
// fewer threads than asked for.
std::int64_t workers_to_start(int cpu_percent, int max_threads, int thread_limit);

// What the user is told when the OpenMP runtime started fewer workers than
// the run asked for (the results are the same, only slower to come): its
// dynamic adjustment (OMP_DYNAMIC) and a maximum of no active parallel
// levels (OMP_MAX_ACTIVE_LEVELS=0) both do that without a word. Empty when
// every worker started.
std::string fewer_workers_note(int started_workers, int requested_workers, bool dynamic_adjustment,
                               int max_active_levels);

// Whether a run can start `workers` workers: at least one, at most MAX_WORKERS.
constexpr bool is_runnable_worker_count(std::int64_t workers)
{
    return workers >= 1 && workers <= MAX_WORKERS;
}

// Refuses a worker count the run cannot start, before the allocation line
// claims it: OMP_NUM_THREADS reaches omp_get_max_threads() unchecked, and
// the runtime wraps values beyond 32 bits to negative ones.
std::optional<run_failure> check_worker_budget(std::int64_t workers, int max_threads);

// The allocation line keeps the count the run asked for; when the
// runtime's settings gave fewer workers, standard error says so once they
// are done (fewer_workers_note).
void say_fewer_workers(int started_workers, int requested_workers);

}  // namespace prvosito
