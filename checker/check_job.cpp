// The check runs on every processor the runtime allows (thread_count.hpp).
#include "check_job.hpp"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <variant>

#include <unistd.h>

#include "job_verdicts.hpp"
#include "look_ups.hpp"
#include "prime_file.hpp"
#include "thread_count.hpp"

namespace prvosito {

namespace {

std::string progress_line(const std::string& path, double percent)
{
    char figure[16];
    std::snprintf(figure, sizeof figure, "%5.1f %%", percent);
    return "Kontrolujem " + path + ": " + figure;
}

// An empty function means no progress is shown, and run_check tests for that before clearing. The
// path is captured by copy, so the callback does not depend on the caller's string.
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
    // The second carriage return puts the cursor back at the start, so the next text does not
    // begin after the blanks.
    std::fprintf(stderr, "\r%s\r", std::string(progress_line(path, 100.0).size(), ' ').c_str());
    std::fflush(stderr);
}

// A file of whole values that are not as many as asked for cannot be the
// first N primes, whatever they are: the size says so without a check.
std::optional<int> refuse_another_count(const std::string& path, std::int64_t expected)
{
    std::int64_t size_bytes = 0;
    const std::variant<int, run_failure> opened = open_regular_file(path, size_bytes);
    if (const auto* failure = std::get_if<run_failure>(&opened)) return say_failure(*failure, EXIT_UNREADABLE);
    ::close(std::get<int>(opened));
    // A size that is no multiple of VALUE_BYTES is left to the full check. With 8-byte values, 80
    // bytes pass when 10 are expected and are refused when 12 are; an empty file counts as 0
    // values.
    if (size_bytes % VALUE_BYTES != 0 || size_bytes / VALUE_BYTES == expected) return std::nullopt;
    std::printf("Subor %s je neplatny: ma %" PRId64 " hodnot, nie pozadovanych %" PRId64 ".\n", path.c_str(),
                size_bytes / VALUE_BYTES, expected);
    return EXIT_INVALID;
}

}  // namespace

// A clause without subject or full stop, for the caller's sentence to enclose.
std::string partial_value_reason(const partial_value& cut)
{
    return "ma " + std::to_string(cut.size_bytes) + " bajtov, co nie je nasobok 8 (hodnota s indexom " +
           std::to_string(cut.index) + " je neuplna)";
}

int say_fault(const std::string& path, const file_fault& fault, std::FILE* to)
{
    std::fflush(stdout);  // whatever was said before comes first on a terminal
    std::fprintf(to, "Subor %s je neplatny", path.c_str());
    // Each branch ends the sentence begun above, so each brings its own punctuation. There is no
    // catch-all: a new kind of fault does not compile until it is worded here.
    std::visit(overloaded{
                   [to](const empty_file&) { std::fprintf(to, ": je prazdny.\n"); },
                   [to](const partial_value& cut) { std::fprintf(to, ": %s.\n", partial_value_reason(cut).c_str()); },
                   [to](const wrong_value& wrong) {
                       std::fprintf(to, ".\nPrvy chybny zaznam (index %" PRId64 "): %" PRId64 ", ocakavane %" PRId64
                                    "\n",
                                    wrong.index, wrong.found, wrong.expected);
                   },
               },
               fault);
    return EXIT_INVALID;
}

// Indices count from 1, so the count is also the last prime's index.
int say_valid(const std::string& path, const valid_prime_file& valid)
{
    std::printf("Subor %s je platny: prvych %" PRId64 " prvocisiel.\n", path.c_str(), valid.count);
    std::printf("Presny pocet prvocisiel: %" PRId64 "\n", valid.count);
    std::printf("Posledne prvocislo (index %" PRId64 "): %" PRId64 "\n", valid.count, valid.last_prime);
    return EXIT_VALID;
}

int run_check(const check_file& job)
{
    // An empty status means go on. This comes before the count comparison, which looks at the size
    // alone and could report a statistics file as a wrong number of values.
    if (const std::optional<int> status = refuse_statistics_file(job.path)) return *status;
    if (job.expected_count) {
        if (const std::optional<int> status = refuse_another_count(job.path, *job.expected_count)) return *status;
    }
    const progress_report progress = terminal_progress(job.path);
    const check_verdict verdict = check_prime_file(job.path, check_thread_count(), progress);
    // Done before the visit, so that a fault or failure also prints on a cleared line.
    if (progress) clear_progress(job.path);
    return std::visit(overloaded{
                          [&](const valid_prime_file& valid) { return say_valid(job.path, valid); },
                          [&](const file_fault& fault) { return say_fault(job.path, fault, stdout); },
                          [](const run_failure& failure) { return say_failure(failure, EXIT_UNREADABLE); },
                      },
                      verdict);
}

}  // namespace prvosito
