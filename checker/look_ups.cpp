// Every look-up opens the file as a prime_file, which reads with pread
// only, so memory stays bounded however large the file is. What it reads
// it also checks, at no cost beyond a read or two: a statistics file, a
// file that does not start with 2, and two values out of order on the way
// are refused with status 1, where a look-up would print numbers that mean
// nothing.
#include "look_ups.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <span>
#include <string>
#include <variant>

#include <unistd.h>

#include "exact_gaps.hpp"
#include "job_verdicts.hpp"
#include "prime_file.hpp"

namespace prvosito {

namespace {

// Opens the file and checks that value `last` (1-based) is in it.
std::variant<prime_file, int> open_for_values(const std::string& path, std::int64_t last)
{
    std::variant<prime_file, int> opened = open_for_look_up(path);
    if (const int* status = std::get_if<int>(&opened)) return *status;
    auto& file = std::get<prime_file>(opened);
    if (last > file.count()) {
        const std::string message = "subor " + path + " ma len " + std::to_string(file.count()) +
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
    if (stopped->disorder) return say_disorder(file, *stopped->disorder);
    return say_failure(stopped->failure, EXIT_UNREADABLE);
}

// Either the number of values <= `value` and whether `value` lies beyond the
// file's last value, or the exit status already decided.
struct position {
    std::int64_t count;
    bool beyond_last;
};
std::variant<position, int> find_position(const prime_file& file, std::int64_t value, bool or_equal)
{
    const std::variant<std::int64_t, out_of_order, run_failure> count = file.count_below(value, or_equal);
    if (const auto* failure = std::get_if<run_failure>(&count)) return say_failure(*failure, EXIT_UNREADABLE);
    if (const auto* disorder = std::get_if<out_of_order>(&count)) return say_disorder(file, *disorder);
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

int say_past_end(const prime_file& file, std::int64_t index)
{
    if (file.count() == 0) return say_no_values(file);
    std::fprintf(stderr, "Pozor: index %" PRId64 " je za poslednou hodnotou suboru %s (index %" PRId64
                         "); co je za nou, subor nevie.\n",
                 index, file.path().c_str(), file.count());
    return EXIT_INVALID;
}

}  // namespace

int say_no_prime_file(const std::string& path, const std::string& why)
{
    return say_failure(run_failure{"subor " + path + " nie je subor prvocisiel: " + why + "."}, EXIT_INVALID);
}

int say_disorder(const prime_file& file, const out_of_order& disorder)
{
    return say_no_prime_file(file.path(), "hodnota s indexom " + std::to_string(disorder.later_index) + " (" +
                                              std::to_string(disorder.later) + ") nie je vacsia nez hodnota s indexom " +
                                              std::to_string(disorder.earlier_index) + " (" +
                                              std::to_string(disorder.earlier) + ")");
}

// A statistics file is known by its whole header line.
std::optional<int> refuse_statistics_file(const std::string& path)
{
    const std::variant<bool, run_failure> statistics = is_gap_statistics_file(path);
    if (const auto* failure = std::get_if<run_failure>(&statistics)) return say_failure(*failure, EXIT_UNREADABLE);
    if (!std::get<bool>(statistics)) return std::nullopt;
    return say_no_prime_file(path, "je to statistika medzier (zacina riadkom " +
                                       std::string(STATISTICS_HEADER.substr(0, STATISTICS_HEADER.size() - 1)) + ")");
}

std::variant<prime_file, int> open_for_look_up(const std::string& path)
{
    std::variant<prime_file, run_failure> opened = prime_file::open(path);
    if (auto* failure = std::get_if<run_failure>(&opened)) return say_failure(*failure, EXIT_UNREADABLE);
    auto& file = std::get<prime_file>(opened);
    if (const std::optional<int> status = refuse_statistics_file(path)) return *status;
    std::int64_t first = 0;
    if (file.count() > 0) {
        if (auto failure = file.read(0, std::span(&first, 1))) return say_failure(*failure, EXIT_UNREADABLE);
        if (first != 2) return say_no_prime_file(path, "prva hodnota je " + std::to_string(first) + ", nie 2");
    }
    return std::move(file);
}

int run_nth(const print_nth& job)
{
    std::variant<prime_file, int> opened = open_for_values(job.path, job.index);
    if (const int* status = std::get_if<int>(&opened)) return *status;
    return write_values(std::get<prime_file>(opened), job.index, job.index);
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

}  // namespace prvosito
