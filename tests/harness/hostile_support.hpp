// What the end-to-end tests under hostile conditions share: the
// dialogue's fixed texts, a program wrapped in a shell's limits and
// redirections, and the checks of a complete result against known primes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console_texts.hpp"
#include "e2e_support.hpp"
#include "fault_shim_support.hpp"
#include "program_runner.hpp"

namespace prvosito_test {


inline const std::string ten_primes = encode_int64_le({2, 3, 5, 7, 11, 13, 17, 19, 23, 29});
// One worker over 3..1027 (the bound for a target of 10): the gaps between
// the odd primes 3..1021, counted by hand from a table of primes.
inline const std::string ten_primes_one_worker_stats =
    "Medzera;Pocet_vyskytov\n2;36\n4;41\n6;45\n8;15\n10;16\n12;8\n14;7\n18;1\n20;1\n";

// A script that runs the program under `shell_setup` (limits, redirections).
inline std::filesystem::path wrapped_program(const std::filesystem::path& folder, const std::string& shell_setup, const std::string& redirection = "")
{
    const std::filesystem::path script = folder / "wrapped.sh";
    write_file(script, "#!/bin/sh\n" + shell_setup + "\nexec '" + program_under_test().string() + "'" + redirection + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// The results of a target-10 run with one worker and nothing else but the
// names in `also_left`.
inline void expect_ten_prime_results(const folder_with_old_results& folder, std::vector<std::string> also_left = {})
{
    also_left.insert(also_left.end(), result_files.begin(), result_files.end());
    std::sort(also_left.begin(), also_left.end());
    EXPECT_EQ(folder.folder.entries(), also_left);
    EXPECT_EQ(read_file_bytes(folder.path() / "tmp.bin"), ten_primes);
    EXPECT_EQ(read_file_bytes(folder.path() / "statistika_medzier.txt"), ten_primes_one_worker_stats);
}

// A complete prime file: `count` values, 2 first and the count-th prime last.
inline ::testing::AssertionResult is_complete_prime_file(const std::string& bytes, std::int64_t count, std::int64_t last)
{
    if (bytes.size() != static_cast<std::size_t>(8 * count)) {
        return ::testing::AssertionFailure() << bytes.size() << " bytes instead of " << 8 * count;
    }
    if (decode_int64_le_at(bytes, 0) != 2) return ::testing::AssertionFailure() << "the first value is not 2";
    const std::int64_t found = decode_int64_le_at(bytes, static_cast<std::size_t>(count - 1));
    if (found != last) return ::testing::AssertionFailure() << "the last value is " << found << ", not " << last;
    return ::testing::AssertionSuccess();
}

// The same for a file too large to read whole: its size, its first and its
// last value.
inline ::testing::AssertionResult is_complete_prime_file_at(const std::filesystem::path& path, std::int64_t count, std::int64_t last)
{
    if (std::filesystem::file_size(path) != static_cast<std::uintmax_t>(8 * count)) {
        return ::testing::AssertionFailure() << std::filesystem::file_size(path) << " bytes instead of " << 8 * count;
    }
    std::ifstream in(path, std::ios::binary);
    std::string ends(16, '\0');
    in.read(ends.data(), 8);
    in.seekg(8 * (count - 1));
    in.read(ends.data() + 8, 8);
    if (!in) return ::testing::AssertionFailure() << path << " cannot be read";
    if (decode_int64_le_at(ends, 0) != 2) return ::testing::AssertionFailure() << "the first value is not 2";
    if (decode_int64_le_at(ends, 1) != last) {
        return ::testing::AssertionFailure() << "the last value is " << decode_int64_le_at(ends, 1) << ", not " << last;
    }
    return ::testing::AssertionSuccess();
}

// The file-system calls of a target-10 run on one worker replacing an
// earlier pair, as the fault library logs them, with `faults` that let the
// run succeed.
inline std::vector<std::string> ten_prime_run_calls(const fault_settings& faults = {})
{
    folder_with_old_results folder;
    const std::filesystem::path log = folder.path() / "calls.log";
    const run_result run = run_program(folder.path(), "10\n100\n", with_faults(1, log, faults));
    EXPECT_EQ(run.exit_code, 0) << describe_end(run);
    return logged_calls(log);
}

}  // namespace prvosito_test
