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

// The reason of the first write to standard output that failed, 0 while none has.
int first_console_error = 0;

// 0, or the reason of a flush that failed now.
int flush_error()
{
    errno = 0;
    if (std::fflush(stdout) == 0) return 0;
    return errno != 0 ? errno : EIO;
}

// SIGPIPE is ignored, so a console whose reader went away shows here as a
// failed write, as does a full device: the first such failure's reason,
// however early it came.
std::optional<run_failure> check_console()
{
    say_now();
    if (first_console_error == 0 && std::ferror(stdout) == 0) return std::nullopt;
    return file_failure("nepodarilo sa zapisat na", "standardny vystup",
                        first_console_error != 0 ? first_console_error : EIO);
}

}  // namespace

void say_now()
{
    const int error = flush_error();
    if (first_console_error == 0) first_console_error = error;
}

void say_line(const std::string& line)
{
    say_now();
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
    say_now();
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
    say_now();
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
