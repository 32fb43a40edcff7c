// The chart is written under the name asked for only when it is whole,
// and never over the file it draws.
#include "gap_job.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check_job.hpp"
#include "file_io.hpp"
#include "gap_chart.hpp"
#include "exact_gaps.hpp"
#include "job_verdicts.hpp"
#include "thread_count.hpp"

namespace prvosito {

namespace {

// The gaps are the data: why a file has none goes to standard error, so
// that `--medzery > gaps.txt` never captures it.
int say_gap_fault(const std::string& path, const gap_fault& fault)
{
    if (const auto* order = std::get_if<not_ascending>(&fault)) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "Subor %s nie je vzostupny: hodnota s indexom %" PRId64 " (%" PRId64
                     ") nie je vacsia nez predchadzajuca (%" PRId64 ").\n",
                     path.c_str(), order->index, order->found, order->before);
        return EXIT_INVALID;
    }
    if (const auto* empty = std::get_if<empty_file>(&fault)) return say_fault(path, file_fault{*empty}, stderr);
    return say_fault(path, file_fault{std::get<partial_value>(fault)}, stderr);
}

std::variant<exact_gaps, int> gaps_of(const std::string& path)
{
    const std::variant<bool, run_failure> statistics = is_gap_statistics_file(path);
    if (const auto* failure = std::get_if<run_failure>(&statistics)) return say_failure(*failure, EXIT_UNREADABLE);
    if (std::get<bool>(statistics)) {
        std::variant<exact_gaps, run_failure> read = read_gap_statistics(path);
        if (const auto* failure = std::get_if<run_failure>(&read)) return say_failure(*failure, EXIT_INVALID);
        return std::move(std::get<exact_gaps>(read));
    }
    gap_result counted = count_gaps(path, check_thread_count());
    if (const auto* failure = std::get_if<run_failure>(&counted)) return say_failure(*failure, EXIT_UNREADABLE);
    if (const auto* fault = std::get_if<gap_fault>(&counted)) return say_gap_fault(path, *fault);
    return std::move(std::get<exact_gaps>(counted));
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

}  // namespace

int run_gaps(const print_gaps& job)
{
    if (job.chart && is_same_file(*job.chart, job.path)) {
        return say_failure(run_failure{"graf " + *job.chart + " by prepisal subor, z ktoreho sa kresli."},
                           EXIT_INVALID);
    }
    std::variant<exact_gaps, int> gaps = gaps_of(job.path);
    if (const int* status = std::get_if<int>(&gaps)) return *status;
    const exact_gaps& histogram = std::get<exact_gaps>(gaps);
    if (!job.chart) return write_answer(gap_statistics_text(histogram));
    const int status = write_chart(*job.chart, gap_chart_svg(histogram, job.path));
    if (status == EXIT_VALID) std::printf("Graf medzier je v subore %s.\n", job.chart->c_str());
    return status;
}

}  // namespace prvosito
