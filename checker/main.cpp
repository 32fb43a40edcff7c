// prvosito-kontrola: confirms that a prime file is exactly the first N
// primes, reads values out of it by index or by value, counts and draws its
// true gaps, and lists its maximal gaps and first occurrences.
//
// main parses the arguments, runs one job (check_job, look_ups, gap_job,
// gap_table_job) and decides the exit status (0 valid, 1 invalid or
// refused, 2 unreadable or not told). A verdict that cannot reach standard output, and an OpenMP
// runtime that ends the process from inside, end with status 2: neither
// may pass for a verdict on the file.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "check_job.hpp"
#include "file_io.hpp"
#include "gap_job.hpp"
#include "gap_table_job.hpp"
#include "job_verdicts.hpp"
#include "kontrola_arguments.hpp"
#include "look_ups.hpp"

using namespace prvosito;

namespace {

int say_answer(const option_answer& answer)
{
    std::fputs(answer.text.c_str(), answer.to_stderr ? stderr : stdout);
    return answer.exit_status;
}

// The verdict must be told to be worth anything: standard output flushed
// without error. A closed standard output was opened on /dev/null at the
// start, so that no file could take its number, and counts as a failed write.
bool stdout_was_closed = false;

int told(int status)
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (flushed && !stdout_was_closed) return status;
    const int error_number = stdout_was_closed ? EBADF : (errno != 0 ? errno : EIO);
    // A reader that went away is not worth a message (as for --range).
    if (error_number == EPIPE) return EXIT_UNREADABLE;
    return say_failure(file_failure("nepodarilo sa zapisat na", "standardny vystup", error_number), EXIT_UNREADABLE);
}

int run_job(const checker_command& command)
{
    return std::visit(overloaded{
                          [](const check_file& job) { return run_check(job); },
                          [](const print_nth& job) { return run_nth(job); },
                          [](const print_range& job) { return run_range(job); },
                          [](const print_gaps& job) { return run_gaps(job); },
                          [](const print_between& job) { return run_between(job); },
                          [](const count_up_to& job) { return run_pi(job); },
                          [](const print_gap_table& job) { return run_gap_table(job); },
                          [](const option_answer& answer) { return say_answer(answer); },
                      },
                      command);
}

// libgomp ends the process with exit(1) when it cannot start a thread, which
// would read as "invalid file". Any exit that main did not decide is turned
// into status 2 with a line of our own.
std::atomic<bool> status_decided{false};

void on_undecided_exit()
{
    if (status_decided.load()) return;
    static const char line[] = "OpenMP ukoncilo kontrolu (napriklad sa nepodarilo spustit vlakno); "
                               "o subore nic nehovori.\n";
    (void)!::write(STDERR_FILENO, FAILURE_LEAD.data(), FAILURE_LEAD.size());
    (void)!::write(STDERR_FILENO, line, sizeof line - 1);
    ::_exit(EXIT_UNREADABLE);
}

int decided(int status)
{
    status_decided.store(true);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    stdout_was_closed = ::fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF;
    if (auto failure = secure_standard_streams()) return decided(say_failure(*failure, EXIT_UNREADABLE));
    std::atexit(on_undecided_exit);
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const checker_command command = parse_checker_arguments(args);
    if (const auto* answer = std::get_if<option_answer>(&command); answer && answer->to_stderr) {
        return decided(say_answer(*answer));
    }
    // Nobody would see the verdict: the work is not even started.
    if (stdout_was_closed) return decided(told(EXIT_VALID));
    try {
        return decided(told(run_job(command)));
    } catch (const std::bad_alloc&) {
        return decided(say_failure(run_failure{"na kontrolu nie je dost pamate."}, EXIT_UNREADABLE));
    }
}
