// prvosito-kontrola: confirms that a prime file is exactly the first N
// primes, reads values out of it by index or by value, and counts and draws
// its true gaps, without any code.
//
// The driver: it parses the arguments, runs one job, prints the verdict and
// decides the exit status (0 valid, 1 invalid or refused, 2 unreadable or
// not told). Verdicts go to standard output, errors ("Chyba: ...") to
// standard error; the progress line goes to standard error and only when
// that is a terminal, so pipes and files get clean bytes. A verdict that
// cannot reach standard output, and an OpenMP runtime that ends the process
// from inside, end with status 2: neither may pass for a verdict on the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kontrola_arguments.hpp"
#include "gap_chart.hpp"
#include "gap_statistics.hpp"
#include "prime_file.hpp"
#include "prime_file_check.hpp"
#include "thread_count.hpp"

using namespace prvosito;

namespace {

constexpr int EXIT_VALID = 0;
constexpr int EXIT_INVALID = 1;     // an invalid file, a refused argument, an index outside the file
constexpr int EXIT_UNREADABLE = 2;  // the file cannot be read, or the output cannot be written

template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};
// Spelled out for clang before 17, which does not yet deduce an aggregate's arguments.
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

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
    const check_verdict verdict = check_prime_file(job.path, check_thread_count(), progress);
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

// Either the number of values <= `value` and whether `value` lies beyond the
// file's last value, or the exit status already decided.
struct position {
    std::int64_t count;
    bool beyond_last;
};
std::variant<position, int> find_position(const prime_file& file, std::int64_t value, bool or_equal)
{
    const std::variant<std::int64_t, run_failure> count = file.count_below(value, or_equal);
    if (const auto* failure = std::get_if<run_failure>(&count)) return say_failure(*failure, EXIT_UNREADABLE);
    std::int64_t last = 0;
    if (file.count() > 0) {
        if (auto failure = file.read(file.count() - 1, std::span(&last, 1))) return say_failure(*failure, EXIT_UNREADABLE);
    }
    return position{std::get<std::int64_t>(count), file.count() == 0 || value > last};
}

// Beyond the last value the file cannot know what is missing: the answer is
// printed, and the note and status 1 say that it is only the file's part.
int say_no_values(const prime_file& file)
{
    std::fprintf(stderr, "Pozor: subor %s nema ziadne hodnoty.\n", file.path().c_str());
    return EXIT_INVALID;
}

int say_beyond(const prime_file& file, std::int64_t value)
{
    std::fflush(stdout);
    if (file.count() == 0) return say_no_values(file);
    std::int64_t last = 0;
    if (auto failure = file.read(file.count() - 1, std::span(&last, 1))) return say_failure(*failure, EXIT_UNREADABLE);
    std::fprintf(stderr, "Pozor: %" PRId64 " je za poslednym prvocislom suboru %s (%" PRId64 "); co je nad nim, subor nevie.\n",
                 value, file.path().c_str(), last);
    return EXIT_INVALID;
}

std::variant<prime_file, int> open_for_look_up(const std::string& path)
{
    std::variant<prime_file, run_failure> opened = prime_file::open(path);
    if (auto* failure = std::get_if<run_failure>(&opened)) return say_failure(*failure, EXIT_UNREADABLE);
    return std::move(std::get<prime_file>(opened));
}

int say_past_end(const prime_file& file, std::int64_t index)
{
    if (file.count() == 0) return say_no_values(file);
    std::fprintf(stderr, "Pozor: index %" PRId64 " je za poslednou hodnotou suboru %s (index %" PRId64
                         "); co je za nou, subor nevie.\n",
                 index, file.path().c_str(), file.count());
    return EXIT_INVALID;
}

// The values of the range that the file holds, and a note when it ends first.
int run_range(const print_range& job)
{
    std::variant<prime_file, int> opened = open_for_look_up(job.path);
    if (const int* status = std::get_if<int>(&opened)) return *status;
    const prime_file& file = std::get<prime_file>(opened);
    const std::int64_t held = std::min(job.last, file.count());
    if (job.first <= held) {
        const int status = write_values(file, job.first, held);
        if (status != EXIT_VALID) return status;
    }
    return job.last > file.count() ? say_past_end(file, job.last) : EXIT_VALID;
}

int run_between(const print_between& job)
{
    std::variant<prime_file, int> opened = open_for_look_up(job.path);
    if (const int* status = std::get_if<int>(&opened)) return *status;
    const prime_file& file = std::get<prime_file>(opened);
    const auto first = find_position(file, job.low, false);
    if (const int* status = std::get_if<int>(&first)) return *status;
    const auto end = find_position(file, job.high, true);
    if (const int* status = std::get_if<int>(&end)) return *status;
    const std::int64_t from = std::get<position>(first).count;
    const std::int64_t to = std::get<position>(end).count;
    if (to > from) {
        const int status = write_values(file, from + 1, to);
        if (status != EXIT_VALID) return status;
    }
    return std::get<position>(end).beyond_last ? say_beyond(file, job.high) : EXIT_VALID;
}

int run_pi(const count_up_to& job)
{
    std::variant<prime_file, int> opened = open_for_look_up(job.path);
    if (const int* status = std::get_if<int>(&opened)) return *status;
    const prime_file& file = std::get<prime_file>(opened);
    const auto found = find_position(file, job.value, true);
    if (const int* status = std::get_if<int>(&found)) return *status;
    std::printf("%" PRId64 "\n", std::get<position>(found).count);
    return std::get<position>(found).beyond_last ? say_beyond(file, job.value) : EXIT_VALID;
}

int say_gap_fault(const std::string& path, const gap_fault& fault)
{
    if (const auto* order = std::get_if<not_ascending>(&fault)) {
        std::printf("Subor %s nie je vzostupny: hodnota s indexom %" PRId64 " (%" PRId64
                    ") nie je vacsia nez predchadzajuca (%" PRId64 ").\n",
                    path.c_str(), order->index, order->found, order->before);
        return EXIT_INVALID;
    }
    if (const auto* empty = std::get_if<empty_file>(&fault)) return say_fault(path, file_fault{*empty});
    return say_fault(path, file_fault{std::get<partial_value>(fault)});
}

std::variant<gap_histogram, int> gaps_of(const std::string& path)
{
    const std::variant<bool, run_failure> statistics = is_gap_statistics_file(path);
    if (const auto* failure = std::get_if<run_failure>(&statistics)) return say_failure(*failure, EXIT_UNREADABLE);
    if (std::get<bool>(statistics)) {
        std::variant<gap_histogram, run_failure> read = read_gap_statistics(path);
        if (const auto* failure = std::get_if<run_failure>(&read)) return say_failure(*failure, EXIT_INVALID);
        return std::move(std::get<gap_histogram>(read));
    }
    gap_result counted = count_gaps(path, check_thread_count());
    if (const auto* failure = std::get_if<run_failure>(&counted)) return say_failure(*failure, EXIT_UNREADABLE);
    if (const auto* fault = std::get_if<gap_fault>(&counted)) return say_gap_fault(path, *fault);
    return std::move(std::get<gap_histogram>(counted));
}

// The chart goes straight to its file; one that cannot be written whole is
// removed, so that no half picture is left under the name asked for.
int write_chart(const std::string& chart, const std::string& svg)
{
    const int fd = ::open(chart.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return say_failure(file_failure("nepodarilo sa vytvorit subor", chart, errno), EXIT_UNREADABLE);
    std::optional<run_failure> failure;
    if (!write_all(fd, svg.data(), svg.size())) failure = file_failure("nepodarilo sa zapisat do suboru", chart, errno);
    if (auto closed = close_file(fd, chart); closed && !failure) failure = closed;
    if (!failure) return EXIT_VALID;
    ::unlink(chart.c_str());
    return say_failure(*failure, EXIT_UNREADABLE);
}

// The chart under the name of the file it draws would destroy that file.
bool is_same_file(const std::string& one, const std::string& other)
{
    struct stat a {};
    struct stat b {};
    return ::stat(one.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int run_gaps(const print_gaps& job)
{
    if (job.chart && is_same_file(*job.chart, job.path)) {
        return say_failure(run_failure{"Chyba: graf " + *job.chart + " by prepisal subor, z ktoreho sa kresli."},
                           EXIT_INVALID);
    }
    std::variant<gap_histogram, int> gaps = gaps_of(job.path);
    if (const int* status = std::get_if<int>(&gaps)) return *status;
    const gap_histogram& histogram = std::get<gap_histogram>(gaps);
    if (!job.chart) {
        const std::string text = gap_statistics_text(histogram);
        if (write_all(STDOUT_FILENO, text.data(), text.size())) return EXIT_VALID;
        if (errno == EPIPE) return EXIT_UNREADABLE;
        return say_failure(file_failure("nepodarilo sa zapisat na", "standardny vystup", errno), EXIT_UNREADABLE);
    }
    const int status = write_chart(*job.chart, gap_chart_svg(histogram, job.path));
    if (status == EXIT_VALID) std::printf("Graf medzier je v subore %s.\n", job.chart->c_str());
    return status;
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
    static const char line[] = "Chyba: OpenMP ukoncilo kontrolu (napriklad sa nepodarilo spustit vlakno); "
                               "o subore nic nehovori.\n";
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
        return decided(say_failure(run_failure{"Chyba: na kontrolu nie je dost pamate."}, EXIT_UNREADABLE));
    }
}
