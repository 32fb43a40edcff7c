// The budget is exact integer arithmetic, not a rounded double, so that
// every share of every maximum gives the same count on every machine.
#include "worker_budget.hpp"
#include "report.hpp"
#include "task_cpus.hpp"

#include <algorithm>
#include <cstdio>

#include <omp.h>

namespace prvosito {

int allotted_max_threads(int openmp_max, std::optional<int> task_cpus)
{
    // A maximum of 64 with 16 CPUs gives 16, one of 8 stays 8, and a negative one passes through
    // unchanged.
    return task_cpus ? std::min(openmp_max, *task_cpus) : openmp_max;
}

int max_threads_in_allotment()
{
    return allotted_max_threads(omp_get_max_threads(), slurm_task_cpus(read_launch_environment(), affinity_cpus()));
}

std::int64_t compute_worker_budget(int cpu_percent, int max_threads)
{
    // |percent * max_threads| < 2^62 for any two ints: no overflow, and the
    // division is exact integer arithmetic rather than a rounded double.
    const std::int64_t share = std::int64_t{cpu_percent} * max_threads;
    const std::int64_t quotient = share / 100;
    // Rounds up: 50 % of 7 is 350, so 3 with a remainder of 50 becomes 4, while 25 % of 8 is
    // exactly 2. Division truncates towards zero, so for a negative share the quotient is already
    // the ceiling: -150 gives -1.
    return share % 100 > 0 ? quotient + 1 : quotient;
}

std::int64_t workers_to_start(int cpu_percent, int max_threads, int thread_limit)
{
    // Compared in 64 bits, before anything is narrowed to int: 50 % of 16 under a limit of 6 gives
    // 6.
    return std::min(compute_worker_budget(cpu_percent, max_threads), std::int64_t{thread_limit});
}

std::string fewer_workers_note(int started_workers, int requested_workers, bool dynamic_adjustment,
                               int max_active_levels)
{
    if (started_workers >= requested_workers) return "";
    // The levels come first, because with none allowed a parallel region has one thread whatever
    // the dynamic setting is. The last text serves when neither setting explains the shortfall.
    const char* cause = max_active_levels < 1 ? "nastavenie OMP_MAX_ACTIVE_LEVELS=0"
                        : dynamic_adjustment  ? "nastavenie OMP_DYNAMIC"
                                              : "obmedzenie prostredia OpenMP";
    return "Poznamka: OpenMP spustilo len " + std::to_string(started_workers) + " z " + std::to_string(requested_workers) +
           " alokovanych vlakien (" + cause + "); vysledky su spravne, len vypocet pouzil menej jadier.";
}

std::optional<run_failure> check_worker_budget(std::int64_t workers, int max_threads)
{
    if (is_runnable_worker_count(workers)) return std::nullopt;
    // Tested before the message about too many workers, which would make no sense for a budget of
    // 0 or less that came from such a maximum.
    if (max_threads < 1) {
        return run_failure{"OpenMP hlasi neplatny najvacsi pocet vlakien: " + std::to_string(max_threads) + "."};
    }
    return run_failure{std::to_string(workers) + " vlakien je viac, nez tento program spusti (najviac " +
                       std::to_string(MAX_WORKERS) + ")."};
}

void say_fewer_workers(int started_workers, int requested_workers)
{
    // The settings are read at the time of this call, so the cause named is right only if they
    // have not changed since the workers started.
    const std::string note =
        fewer_workers_note(started_workers, requested_workers, omp_get_dynamic() != 0, omp_get_max_active_levels());
    if (note.empty()) return;
    say_now();
    std::fprintf(stderr, "%s\n", note.c_str());
}

}  // namespace prvosito
