// What the console shows around the sieve: the allocation line, the
// report, the exit pause and a failure's line. The words are the
// program's own, byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "run_failure.hpp"

namespace prvosito {

// Sends what standard output holds on to its file or pipe at once, as
// after each line of the run, so that a log holds every line said even
// when a signal ends the run later. A failed write is kept, with its
// reason, for the end of the run, which reports it.
void say_now();

// `line` on standard error, after what the console already holds: a
// warning or a refusal worded whole.
void say_line(const std::string& line);
// The failure's line ("Chyba: ..."), the same way.
void say_failure(const run_failure& failure);

// "Alokujem W z M jadier CPU (zvolenych P% vykonu)...", after an empty
// line that sets it apart from the dialogue's questions, if they were asked.
void print_allocation_line(int workers, int max_threads, int cpu_percent, bool after_questions);

// Whether worker 0 draws its progress line: always after the dialogue, as
// it always has; for a job from the command line only on a terminal, so
// that a log or a pipe gets the report alone.
bool progress_line_shown(bool after_questions);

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
// The end of a job from the command line, which has no pause: the exit
// status, 2 when the report could not be shown.
int exit_after_report();

}  // namespace prvosito
