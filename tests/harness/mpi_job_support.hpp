// What the end-to-end tests of prvosito-mpi share, on one machine and
// across hosts: the console without its elapsed time, the lines of a text
// that start alike, whether a process has ended, and the check of a
// complete job's results against prvosito's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "known_primes.hpp"
#include "program_runner.hpp"

namespace prvosito_test {

// The console without the elapsed time, which differs from run to run.
inline std::string without_time(const std::string& console)
{
    const std::string lead = "Celkovy cas: ";
    const std::size_t at = console.find(lead);
    if (at == std::string::npos) return console;
    const std::size_t end = console.find(" s\n", at);
    return console.substr(0, at + lead.size()) + "_" + (end == std::string::npos ? "" : console.substr(end));
}

inline std::vector<std::string> lines_starting(const std::string& text, const std::string& start)
{
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, start.size(), start) == 0) found.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return found;
}

// Gone, or a zombie: mpirun does not always wait for the processes it
// ended, which then wait for an init that reaps them.
inline bool has_ended(pid_t pid)
{
    if (::kill(pid, 0) != 0) return true;
    try {
        const std::string stat = read_file_bytes("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t name_end = stat.rfind(") ");
        return name_end != std::string::npos && stat.compare(name_end + 2, 1, "Z") == 0;
    } catch (const std::exception&) {
        return true;  // reaped meanwhile
    }
}

// A complete job's run of `target` primes in `shared`, against prvosito's
// `reference` run in `alone` with as many workers: the same console but
// for the time, the same two files and nothing else, and known primes in
// their places.
inline void expect_prvositos_results(const run_result& run, const temp_folder& shared, const run_result& reference,
                                     const temp_folder& alone, std::int64_t target)
{
    ASSERT_EQ(run.exit_code, 0) << describe_end(run);
    EXPECT_EQ(without_time(run.out), without_time(reference.out));
    EXPECT_EQ(shared.entries(), result_files);
    const std::string primes = read_file_bytes(shared.path() / "tmp.bin");
    EXPECT_EQ(primes, read_file_bytes(alone.path() / "tmp.bin"));
    EXPECT_EQ(read_file_bytes(shared.path() / "statistika_medzier.txt"),
              read_file_bytes(alone.path() / "statistika_medzier.txt"));
    ASSERT_EQ(primes.size(), 8 * static_cast<std::size_t>(target));
    for (const known_primes::nth_prime& known : known_primes::nth_primes) {
        if (known.n <= target) {
            EXPECT_EQ(decode_int64_le_at(primes, static_cast<std::size_t>(known.n - 1)), known.prime);
        }
    }
}

}  // namespace prvosito_test
