// The checker's reads where a plain read never goes: a file that is not in
// the page cache (read uncached, or past the cache where uncached reads are
// refused as before Linux 6.14), direct reads refused at the open (as tmpfs
// before Linux 6.6 refuses them) or at every read, a real tmpfs folder
// (which refuses uncached reads), and reads that fail or come back short. Whatever way the reads go, the
// verdict's bytes and status are the ones worked out from the true primes,
// and a read that fails is one "Chyba: ..." line and status 2.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "checker_support.hpp"
#include "e2e_support.hpp"
#include "fault_shim_support.hpp"
#include "page_cache.hpp"
#include "program_runner.hpp"
#include "reference_primes.hpp"

namespace prvosito_test {
namespace {

namespace fs = std::filesystem;

constexpr int CHECK_THREADS = 4;
// 12590920 bytes: a file whose size is no multiple of a direct read's
// alignment, three of the check's 4 MiB blocks and a part.
constexpr std::size_t FILE_VALUES = 3 * 512 * 1024 + 1001;

const std::vector<std::int64_t>& true_primes()
{
    static const std::vector<std::int64_t> primes = plain_primes(2, 26'700'000);  // p(1573866) is below it
    return primes;
}

std::vector<std::int64_t> first_primes()
{
    return {true_primes().begin(), true_primes().begin() + static_cast<std::ptrdiff_t>(FILE_VALUES)};
}

std::string expected_report(const std::vector<std::int64_t>& values)
{
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (values[k] == true_primes()[k]) continue;
        return "Subor tmp.bin je neplatny.\nPrvy chybny zaznam (index " + std::to_string(k + 1) +
               "): " + std::to_string(values[k]) + ", ocakavane " + std::to_string(true_primes()[k]) + "\n";
    }
    const std::string count = std::to_string(values.size());
    return "Subor tmp.bin je platny: prvych " + count + " prvocisiel.\nPresny pocet prvocisiel: " + count +
           "\nPosledne prvocislo (index " + count + "): " + std::to_string(values.back()) + "\n";
}

// What the fault library refuses of the checker's reads: uncached ones,
// and direct I/O at `direct` ("open" or "read", or nothing if empty).
struct refusals {
    bool uncached = false;
    std::string direct;
};

env_overrides refusing(const refusals& refused)
{
    env_overrides env = workers(CHECK_THREADS);
    if (!refused.uncached && refused.direct.empty()) return env;
    preload_fault_shim(env);
    if (refused.uncached) env["PRVOSITO_FAULT_NO_UNCACHED"] = "1";
    if (!refused.direct.empty()) env["PRVOSITO_FAULT_NO_DIRECT"] = refused.direct;
    return env;
}

struct damage {
    const char* name;
    std::size_t at;  // 0-based; FILE_VALUES for none
    std::int64_t by;
};
const std::vector<damage> damages = {
    {"none", FILE_VALUES, 0},
    {"the first value of the second block", 512 * 1024, 2},
    {"the last value", FILE_VALUES - 1, -2},
};

// Every way the reads can go gives the same bytes: the check, and the
// look-ups that read blocks (--range, --nth) at the file's end.
TEST(CheckerReads, GiveTheSameVerdictCachedOrNotAndWhereUncachedOrDirectReadsAreRefused)
{
    temp_folder disk;
    const tmpfs_folder memory("prvosito-reads");
    struct way {
        const char* name;
        const fs::path* folder;
        refusals refused;
        bool cold;
    };
    std::vector<way> ways = {
        {"cold, uncached", &disk.path(), {}, true},
        {"warm, from the cache", &disk.path(), {}, false},
        {"cold, uncached refused: past the cache", &disk.path(), {true, ""}, true},
        {"warm, uncached refused: from the cache", &disk.path(), {true, ""}, false},
        {"cold, uncached and direct opens refused", &disk.path(), {true, "open"}, true},
        {"cold, uncached and direct reads refused", &disk.path(), {true, "read"}, true},
        {"cold, direct opens refused", &disk.path(), {false, "open"}, true},
    };
    if (!memory.path().empty()) {
        ways.push_back({"tmpfs", &memory.path(), {}, false});
        ways.push_back({"tmpfs, direct opens refused", &memory.path(), {false, "open"}, false});
    }
    const std::string last_lines = std::to_string(true_primes()[FILE_VALUES - 2]) + "\n" +
                                   std::to_string(true_primes()[FILE_VALUES - 1]) + "\n";
    for (const way& w : ways) {
        for (const damage& d : damages) {
            std::vector<std::int64_t> values = first_primes();
            if (d.at < values.size()) values[d.at] += d.by;
            const fs::path file = *w.folder / "tmp.bin";
            write_file(file, encode_int64_le(values));
            const env_overrides env = refusing(w.refused);
            if (w.cold && !page_cache::make_cold(file.string())) GTEST_SKIP() << "no folder here can be read cold";
            const run_result check = run_command(*w.folder, checker, {}, env);
            EXPECT_EQ(check.exit_code, d.at < values.size() ? EXIT_INVALID : EXIT_VALID)
                << w.name << ", " << d.name << ": " << describe_end(check);
            EXPECT_EQ(check.out, expected_report(values)) << w.name << ", " << d.name;
            EXPECT_EQ(check.err, "") << w.name << ", " << d.name;
            if (d.at < values.size()) continue;
            if (w.cold) page_cache::make_cold(file.string());
            const run_result range = run_command(
                *w.folder, checker, {"--range", std::to_string(FILE_VALUES - 1), std::to_string(FILE_VALUES)}, env);
            EXPECT_EQ(range.exit_code, EXIT_VALID) << w.name << ": " << describe_end(range);
            EXPECT_EQ(range.out, last_lines) << w.name;
        }
    }
}

// The numbers of the block reads in a run's calls, whatever the number of
// blocks a run reads: every uncached read (preadv2, which each reader makes
// on a descriptor of its own), or the direct reads (pread) of the
// descriptor past the cache, the one opened last of those that read.
std::vector<long> block_reads(const std::vector<std::string>& calls, bool uncached)
{
    const std::string call = uncached ? "preadv2 " : "pread ";
    std::map<long, std::vector<long>> reads;  // per descriptor, its reads' numbers
    std::vector<long> all;
    for (std::size_t k = 0; k < calls.size(); ++k) {
        if (!calls[k].starts_with(call)) continue;
        const std::string& line = calls[k];
        reads[std::stol(line.substr(line.find('#') + 1))].push_back(static_cast<long>(k) + 1);
        all.push_back(static_cast<long>(k) + 1);
    }
    if (uncached || reads.empty()) return all;
    return reads.rbegin()->second;
}

// A read that fails is said as such, never as a verdict; reads that come
// back short (a direct read among them, which the rest must complete
// plainly), or a reader that cannot open the file again, change nothing. Both with uncached reads and where they are
// refused.
TEST(CheckerReads, AFailedReadIsNoVerdictAndShortReadsChangeNothing)
{
    temp_folder folder;
    const fs::path file = folder.path() / "tmp.bin";
    const std::vector<std::int64_t> values = first_primes();
    write_file(file, encode_int64_le(values));
    const fs::path log = folder.path() / "calls.log";
    if (!page_cache::make_cold(file.string())) GTEST_SKIP() << "no folder here can be read cold";

    struct way {
        const char* name;
        bool no_uncached;
    };
    for (const way& w : {way{"uncached", false}, way{"uncached refused", true}}) {
        const auto faults = [&](fault_settings settings) {
            settings.no_uncached = w.no_uncached;
            return with_faults(CHECK_THREADS, log, settings);
        };
        fault_settings every_read;
        every_read.match = "pread";  // preadv2 too
        every_read.kind = "short";
        page_cache::make_cold(file.string());
        const run_result shortened = run_command(folder.path(), checker, {}, faults(every_read));
        EXPECT_EQ(shortened.exit_code, EXIT_VALID) << w.name << ": " << describe_end(shortened);
        EXPECT_EQ(shortened.out, expected_report(values)) << w.name;

        // A reader that cannot open the file again reads through the file's
        // own descriptor.
        fault_settings no_reopen;
        no_reopen.match = "open /proc/self/fd/";
        no_reopen.kind = "eio";
        page_cache::make_cold(file.string());
        const run_result shared = run_command(folder.path(), checker, {}, faults(no_reopen));
        EXPECT_EQ(shared.exit_code, EXIT_VALID) << w.name << ": " << describe_end(shared);
        EXPECT_EQ(shared.out, expected_report(values)) << w.name;

        // One thread, whose calls come in the same order in every run: the
        // calls of several interleave, a reader's opening of the file among
        // them, so that a call's number would name another call next time.
        const auto one_reader = [&](fault_settings settings) {
            settings.no_uncached = w.no_uncached;
            return with_faults(1, log, settings);
        };
        fs::remove(log);
        page_cache::make_cold(file.string());
        const run_result clean = run_command(folder.path(), checker, {}, one_reader(fault_settings{}));
        ASSERT_EQ(clean.exit_code, EXIT_VALID) << w.name << ": " << describe_end(clean);
        const std::vector<long> blocks = block_reads(logged_calls(log), !w.no_uncached);
        ASSERT_GE(blocks.size(), 3U) << w.name;
        for (const long number : {blocks.front(), blocks[blocks.size() / 2], blocks.back()}) {
            fault_settings one_read;
            one_read.at = std::to_string(number);
            fs::remove(log);
            page_cache::make_cold(file.string());
            const run_result failed = run_command(folder.path(), checker, {}, one_reader(one_read));
            EXPECT_EQ(failed.exit_code, EXIT_UNREADABLE) << w.name << ", read " << number << ": " << describe_end(failed);
            EXPECT_EQ(failed.out, "") << w.name << ", read " << number;
            EXPECT_EQ(failed.err, "Chyba: nepodarilo sa citat subor tmp.bin: Input/output error\n")
                << w.name << ", read " << number;
        }
    }
}

}  // namespace
}  // namespace prvosito_test
