// What the console shows around the sieve: the allocation line, the
// report, the exit pause and a failure's line. The words are the
// program's own, byte for byte.
#pragma once

#include <cstdint>
#include <optional>

#include "run_failure.hpp"

namespace prvosito {

// The failure's line on standard error, after what the console already holds.
void say_failure(const run_failure& failure);

// An empty line, then "Alokujem W z M jadier CPU (zvolenych P% vykonu)...".
void print_allocation_line(int workers, int max_threads, int cpu_percent);

// What the report shows of the prime file.
struct result_summary {
    std::int64_t written_count = 0;
    std::int64_t last_prime = 0;
};

// The report: an empty line, "=== HOTOVO ===", the time, the count and
// the last prime.
void print_report(double elapsed_seconds, const result_summary& summary);

// The exit pause, once the results are in place; the exit status. A
// console that cannot show the prompt fails the run (nobody would see it).
int exit_after_pause();

}  // namespace prvosito
