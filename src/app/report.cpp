// Standard output is flushed before a failure's line goes to standard
// error, so that a terminal shows the two in the order they were said.
#include "report.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include <unistd.h>

#include "exit_status.hpp"
#include "file_io.hpp"

namespace prvosito {

namespace {

// SIGPIPE is ignored, so a console whose reader went away shows here as a
// failed write, as does a full device.
std::optional<run_failure> check_console()
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && std::ferror(stdout) == 0) return std::nullopt;
    return file_failure("nepodarilo sa zapisat na", "standardny vystup", errno != 0 ? errno : EIO);
}

}  // namespace

void say_line(const std::string& line)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
}

void say_failure(const run_failure& failure)
{
    say_line(failure_line(failure));
}

void print_allocation_line(int workers, int max_threads, int cpu_percent, bool after_questions)
{
    if (after_questions) std::printf("\n");
    std::printf("Alokujem %d z %d jadier CPU (zvolenych %d%% vykonu)...\n", workers, max_threads, cpu_percent);
}

bool progress_line_shown(bool after_questions)
{
    return after_questions || ::isatty(STDOUT_FILENO) == 1;
}

void print_report(double elapsed_seconds, const result_summary& summary)
{
    std::printf("\n=== HOTOVO ===\n");
    std::printf("Celkovy cas: %.2f s\n", elapsed_seconds);
    std::printf("Presny pocet zapisanych prvocisiel: %" PRId64 "\n", summary.written_count);
    std::printf("Posledne prvocislo (index %" PRId64 "): %" PRId64 "\n", summary.written_count, summary.last_prime);
}

// The exit pause. The first read normally takes the line end left behind
// by the percentage; the second waits for Enter. At the end of input both
// return at once. A console that cannot show the prompt fails the run (the
// results are in place by then: nobody would see it).
int exit_after_pause()
{
    std::printf("\nStlac Enter pre ukoncenie...");
    if (const std::optional<run_failure> failure = check_console()) {
        say_failure(*failure);
        return EXIT_RUN_FAILED;
    }
    std::getchar();
    std::getchar();
    return 0;
}

int exit_after_report()
{
    if (const std::optional<run_failure> failure = check_console()) {
        say_failure(*failure);
        return EXIT_RUN_FAILED;
    }
    return 0;
}

}  // namespace prvosito
