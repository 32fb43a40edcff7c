// prvosito-kontrola: confirms that a prime file is exactly the first N
// primes, and reads single values or ranges out of it without any code.
//
// The driver: it parses the arguments, runs one of the three jobs, prints
// the verdict and decides the exit status (0 valid, 1 invalid or refused,
// 2 unreadable). Verdicts go to standard output, errors ("Chyba: ...") to
// standard error; the progress line goes to standard error and only when
// that is a terminal, so pipes and files get clean bytes.
#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <omp.h>

#include "command_line.hpp"
#include "prime_file.hpp"
#include "prime_file_check.hpp"

using namespace prvosito;

namespace {

constexpr int EXIT_VALID = 0;
constexpr int EXIT_INVALID = 1;     // an invalid file, a refused argument, an index outside the file
constexpr int EXIT_UNREADABLE = 2;  // the file cannot be read, or the output cannot be written

template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};

int say_failure(const run_failure& failure, int status)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    return status;
}

int say_answer(const option_answer& answer)
{
    std::fputs(answer.text.c_str(), answer.to_stderr ? stderr : stdout);
    return answer.exit_status;
}

std::string progress_line(const std::string& path, double percent)
{
    char figure[16];
    std::snprintf(figure, sizeof figure, "%5.1f %%", percent);
    return "Kontrolujem " + path + ": " + figure;
}

progress_report terminal_progress(const std::string& path)
{
    if (::isatty(STDERR_FILENO) == 0) return {};
    return [path](std::int64_t checked, std::int64_t total) {
        const double percent = 100.0 * static_cast<double>(checked) / static_cast<double>(total);
        std::fprintf(stderr, "\r%s", progress_line(path, percent).c_str());
        std::fflush(stderr);
    };
}

// The progress line is only there while the check runs: blanked afterwards,
// so that the verdict stands alone on the terminal.
void clear_progress(const std::string& path)
{
    std::fprintf(stderr, "\r%s\r", std::string(progress_line(path, 100.0).size(), ' ').c_str());
    std::fflush(stderr);
}

int say_fault(const std::string& path, const file_fault& fault)
{
    std::printf("Subor %s je neplatny", path.c_str());
    std::visit(overloaded{
                   [](const empty_file&) { std::printf(": je prazdny.\n"); },
                   [](const partial_value& cut) {
                       std::printf(": ma %" PRId64 " bajtov, co nie je nasobok 8 (hodnota s indexom %" PRId64
                                   " je neuplna).\n",
                                   cut.size_bytes, cut.index);
                   },
                   [](const wrong_value& wrong) {
                       std::printf(".\nPrvy chybny zaznam (index %" PRId64 "): %" PRId64 ", ocakavane %" PRId64 "\n",
                                   wrong.index, wrong.found, wrong.expected);
                   },
               },
               fault);
    return EXIT_INVALID;
}

int say_valid(const std::string& path, const valid_prime_file& valid)
{
    std::printf("Subor %s je platny: prvych %" PRId64 " prvocisiel.\n", path.c_str(), valid.count);
    std::printf("Presny pocet prvocisiel: %" PRId64 "\n", valid.count);
    std::printf("Posledne prvocislo (index %" PRId64 "): %" PRId64 "\n", valid.count, valid.last_prime);
    return EXIT_VALID;
}

int run_check(const check_file& job)
{
    const progress_report progress = terminal_progress(job.path);
    const check_verdict verdict = check_prime_file(job.path, omp_get_max_threads(), progress);
    if (progress) clear_progress(job.path);
    return std::visit(overloaded{
                          [&](const valid_prime_file& valid) { return say_valid(job.path, valid); },
                          [&](const file_fault& fault) { return say_fault(job.path, fault); },
                          [](const run_failure& failure) { return say_failure(failure, EXIT_UNREADABLE); },
                      },
                      verdict);
}

// Opens the file and checks that value `last` (1-based) is in it.
std::variant<prime_file, int> open_for_values(const std::string& path, std::int64_t last)
{
    std::variant<prime_file, run_failure> opened = prime_file::open(path);
    if (auto* failure = std::get_if<run_failure>(&opened)) return say_failure(*failure, EXIT_UNREADABLE);
    auto& file = std::get<prime_file>(opened);
    if (last > file.count()) {
        const std::string message = "Chyba: subor " + path + " ma len " + std::to_string(file.count()) +
                                    " hodnot, index " + std::to_string(last) + " v nom nie je.";
        return say_failure(run_failure{message}, EXIT_INVALID);
    }
    return std::move(file);
}

// A reader that went away early (`... | head`) is no error worth a message,
// but the status says that not everything was written.
int write_values(const prime_file& file, std::int64_t first, std::int64_t last)
{
    const std::optional<output_stopped> stopped = write_value_lines(file, first, last, STDOUT_FILENO);
    if (!stopped) return EXIT_VALID;
    if (stopped->reader_gone) return EXIT_UNREADABLE;
    return say_failure(stopped->failure, EXIT_UNREADABLE);
}

int run_nth(const print_nth& job)
{
    std::variant<prime_file, int> opened = open_for_values(job.path, job.index);
    if (const int* status = std::get_if<int>(&opened)) return *status;
    return write_values(std::get<prime_file>(opened), job.index, job.index);
}

int run_range(const print_range& job)
{
    std::variant<prime_file, int> opened = open_for_values(job.path, job.last);
    if (const int* status = std::get_if<int>(&opened)) return *status;
    return write_values(std::get<prime_file>(opened), job.first, job.last);
}

}  // namespace

int main(int argc, char** argv)
{
    // A closed pipe must come back from write() as EPIPE, not kill the checker.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return std::visit(overloaded{
                          [](const check_file& job) { return run_check(job); },
                          [](const print_nth& job) { return run_nth(job); },
                          [](const print_range& job) { return run_range(job); },
                          [](const option_answer& answer) { return say_answer(answer); },
                      },
                      parse_checker_arguments(args));
}
