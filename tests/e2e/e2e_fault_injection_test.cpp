// Every file-system call of a small run made to fail in turn, and the run
// killed at every one of them, the way trusted storage software tests
// itself. A preloaded library (fault_shim.cpp) counts the program's calls
// on its folder; a clean run tells how many there are, so the cases follow
// the program wherever its calls move. Every case runs on the file system
// as it is and as one without hard links, and as a plain run, a durable
// one (--fsync, whose syncs are calls like any other), and one for each
// other way of writing: uncached, through the cache, past it (with its
// second descriptor), and uncached writes refused by the kernel (written
// through the cache and dropped). Each failed case
// must end with status 2 and one "Chyba" line, leave no temporary but one
// the line names, and keep the earlier pair when the call came before the
// statistics took their name, the new pair after (once the new pair is in
// place and on the disk, the run has succeeded: status 0, and at most one
// "Pozor" line naming the earlier tmp.bin's second name left behind); a
// killed case must be settled by the next run, whose own run then ends
// with the new pair and nothing else. The recovery of a publication killed
// at each of its steps goes through the same: each of its calls fails or is
// killed in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "fault_shim_support.hpp"
#include "known_primes.hpp"
#include "program_runner.hpp"

namespace prvosito_test {
namespace {

namespace fs = std::filesystem;

const std::string input = "1000\n100\n";
const std::string refused_input = "25000000000000000\n100\n";  // refused for disk space right after taking the folder

std::string first_thousand_primes()
{
    std::vector<std::int64_t> primes = known_primes::first_primes(1000);
    return encode_int64_le(primes);
}

bool is_run_temporary(const std::string& name)
{
    return name.starts_with("tmp_thread_") || name.starts_with("tmp.bin.") || name.starts_with("statistika_medzier.txt.");
}

struct expected_pair {
    std::string primes = first_thousand_primes();
    std::string statistics;  // a clean run's, with the same two workers
};

// "" when the folder holds nothing but the results and temporaries that
// `named` (a failure's line) names.
std::string leftover_problem(const fs::path& folder, const std::string& named)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name == "tmp.bin" || name == "statistika_medzier.txt" || name == "fault.log") continue;
        if (!is_run_temporary(name) || named.find(name) == std::string::npos) return "left behind: " + name;
    }
    return "";
}

enum class whole_pair { either, earlier, fresh };

// "" when the folder holds one whole pair, of the kind wanted.
std::string pair_problem(const fs::path& folder, const expected_pair& expected,
                         whole_pair wanted = whole_pair::either)
{
    const std::string primes = fs::exists(folder / "tmp.bin") ? read_file_bytes(folder / "tmp.bin") : "(none)";
    const std::string statistics =
        fs::exists(folder / "statistika_medzier.txt") ? read_file_bytes(folder / "statistika_medzier.txt") : "(none)";
    const std::string found = "tmp.bin of " + std::to_string(primes.size()) + " bytes (" +
                              (primes == old_result ? "earlier" : primes == expected.primes ? "new" : "neither") +
                              "), statistics " +
                              (statistics == old_result ? "earlier" : statistics == expected.statistics ? "new" : "neither");
    const bool earlier = primes == old_result && statistics == old_result;
    const bool fresh = primes == expected.primes && statistics == expected.statistics;
    if (!earlier && !fresh) return "not a whole pair: " + found;
    if (wanted == whole_pair::earlier && !earlier) return "not the earlier pair: " + found;
    if (wanted == whole_pair::fresh && !fresh) return "not the new pair: " + found;
    return "";
}

// Both of the above.
std::string folder_problem(const fs::path& folder, const expected_pair& expected, const std::string& named,
                           whole_pair wanted = whole_pair::either)
{
    const std::string leftover = leftover_problem(folder, named);
    return leftover.empty() ? pair_problem(folder, expected, wanted) : leftover;
}

std::string new_pair_problem(const fs::path& folder, const expected_pair& expected)
{
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    left.erase(std::remove(left.begin(), left.end(), "fault.log"), left.end());
    if (left != result_files) return "the folder holds " + std::to_string(left.size()) + " entries, not the pair";
    if (read_file_bytes(folder / "tmp.bin") != expected.primes) return "tmp.bin is not the first 1000 primes";
    if (read_file_bytes(folder / "statistika_medzier.txt") != expected.statistics) return "the statistics differ";
    return "";
}

// A file system as it is, or one without hard links (FAT, say), where
// every link fails with EPERM.
struct file_system_mode {
    const char* what;
    fault_settings base;
};
const file_system_mode modes[] = {{"hard links", {}}, {"no hard links", {"", "eio", "link ", 0, "eperm"}}};

// A plain run (the drop-behind), one that puts its results on the disk
// before it reports, and one of each other way of writing.
struct run_mode {
    const char* what;
    std::vector<std::string> args;
    std::string write_way;
    bool no_uncached = false;
};
const run_mode run_modes[] = {{"plain", {}, ""},
                              {"--fsync", {"--fsync"}, ""},
                              {"uncached", {}, "uncached"},
                              {"cached", {}, "cached"},
                              {"direct", {}, "direct"},
                              {"uncached refused", {}, "uncached", true},
                              {"--fsync, uncached refused", {"--fsync"}, "uncached", true}};

// The call that gives the new statistics their name, and so ends the
// earlier pair: a failure up to it keeps the earlier pair, one after it
// leaves the new pair.
long publishing_call(const std::vector<std::string>& calls)
{
    return call_number(calls, "rename statistika_medzier.txt");
}

// One case: call `at` fails as `kind` says. "" when every promise held.
std::string run_case(const file_system_mode& mode, const run_mode& run_kind, long at, long published_at,
                     const std::string& kind, const expected_pair& expected)
{
    folder_with_old_results folder;
    const fs::path log = folder.path() / "fault.log";
    fault_settings faults = mode.base;
    faults.at = std::to_string(at);
    faults.kind = kind;
    faults.write_way = run_kind.write_way;
    faults.no_uncached = run_kind.no_uncached;
    const run_result run = run_program(folder.path(), input, with_faults(2, log, faults), run_kind.args);
    const auto failed = [&](const std::string& what) { return what + "; " + describe_end(run); };
    if (kind == "kill") {
        if (run.term_signal != SIGKILL) return failed("not killed");
        bool publishing = false;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            publishing = publishing || entry.path().filename().string().ends_with(".done");
        }
        // Without the complete marker the pair must be whole at every moment.
        if (!publishing) {
            if (const std::string problem = pair_problem(folder.path(), expected); !problem.empty()) {
                return failed("after the kill: " + problem);
            }
        }
        // The next run settles the folder before it refuses the target.
        const run_result refused = run_program(folder.path(), refused_input, workers(1));
        if (refused.exit_code != EXIT_RUN_FAILED) return failed("the next run: " + describe_end(refused));
        if (const std::string problem = folder_problem(folder.path(), expected, ""); !problem.empty()) {
            return failed("settled by the next run: " + problem);
        }
    } else if (run.exit_code == 0 && run.err.empty()) {
        if (const std::string problem = new_pair_problem(folder.path(), expected); !problem.empty()) return failed(problem);
        return "";
    } else if (run.exit_code == 0) {
        // Once the pair is in place, only the earlier tmp.bin's second name
        // or the journal may stay behind, named by one warning, for the
        // next run to remove.
        const bool one_warning = run.err.starts_with("Pozor: ") && run.err.find('\n') == run.err.size() - 1;
        const bool names_a_leftover =
            run.err.find(".old (") != std::string::npos || run.err.find(".zurnal:") != std::string::npos;
        if (!one_warning || !names_a_leftover) return failed("status 0 with a message");
        if (const std::string problem = leftover_problem(folder.path(), run.err); !problem.empty()) return failed(problem);
        if (read_file_bytes(folder.path() / "tmp.bin") != expected.primes) return failed("not the new tmp.bin");
    } else {
        if (kind == "short") return failed("a short transfer failed the run");
        if (run.exit_code != EXIT_RUN_FAILED) return failed("not status 2");
        const bool one_line = run.err.starts_with("Chyba: ") && run.err.find('\n') == run.err.size() - 1;
        if (!one_line) return failed("not one Chyba line");
        const whole_pair wanted = at <= published_at ? whole_pair::earlier : whole_pair::fresh;
        if (const std::string problem = folder_problem(folder.path(), expected, run.err, wanted); !problem.empty()) {
            return failed(problem);
        }
    }
    const run_result next = run_program(folder.path(), input + "\n", workers(2));
    if (next.exit_code != 0) return failed("the run after it: " + describe_end(next));
    if (const std::string problem = new_pair_problem(folder.path(), expected); !problem.empty()) {
        return failed("after the next run: " + problem);
    }
    return "";
}

// The calls a clean run makes, one line each ("<call> <name>").
std::vector<std::string> clean_run_calls(const file_system_mode& mode, const run_mode& run_kind,
                                         expected_pair& expected)
{
    folder_with_old_results folder;
    const fs::path log = folder.path() / "fault.log";
    fault_settings faults = mode.base;
    faults.write_way = run_kind.write_way;
    faults.no_uncached = run_kind.no_uncached;
    const run_result run = run_program(folder.path(), input, with_faults(2, log, faults), run_kind.args);
    EXPECT_EQ(run.exit_code, 0) << describe_end(run);
    expected.statistics = read_file_bytes(folder.path() / "statistika_medzier.txt");
    EXPECT_EQ(read_file_bytes(folder.path() / "tmp.bin"), expected.primes);
    return logged_calls(log);
}

// The problem of each of `count` cases, `run_one(k)` for case k, run a few
// at a time: every case is a fresh folder and a few short runs.
template <typename F>
std::vector<std::string> problems_of_cases(std::size_t count, const F& run_one)
{
    std::vector<std::string> problems(count);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> runners;
    const unsigned parallel = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
    for (unsigned r = 0; r < parallel; ++r) {
        runners.emplace_back([&] {
            for (std::size_t k = next.fetch_add(1); k < count; k = next.fetch_add(1)) problems[k] = run_one(k);
        });
    }
    for (std::thread& runner : runners) runner.join();
    return problems;
}

TEST(FaultInjection, EveryCallFailingOrKilledLeavesAWholePair)
{
    struct fault_case {
        const file_system_mode* mode;
        const run_mode* run_kind;
        long at;
        long published_at;
        std::string kind;
        std::string call;
    };
    expected_pair expected;
    std::vector<fault_case> cases;
    for (const file_system_mode& mode : modes) {
        for (const run_mode& run_kind : run_modes) {
            const std::vector<std::string> calls = clean_run_calls(mode, run_kind, expected);
            ASSERT_GT(calls.size(), 20u);
            const long published_at = publishing_call(calls);
            ASSERT_GT(published_at, 0) << "no rename gave the statistics their name";
            std::printf("fault injection, %s, %s: a run of 1000 primes on 2 workers makes %zu file-system calls\n",
                        mode.what, run_kind.what, calls.size());
            for (const char* kind : {"eio", "enospc", "short", "kill"}) {
                for (std::size_t k = 0; k < calls.size(); ++k) {
                    cases.push_back({&mode, &run_kind, static_cast<long>(k) + 1, published_at, kind, calls[k]});
                }
            }
        }
    }
    const std::vector<std::string> problems = problems_of_cases(cases.size(), [&](std::size_t k) {
        const fault_case& c = cases[k];
        return run_case(*c.mode, *c.run_kind, c.at, c.published_at, c.kind, expected);
    });
    for (std::size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(problems[k], "") << cases[k].mode->what << ", " << cases[k].run_kind->what << ": " << cases[k].kind
                                   << " at call " << cases[k].at << ", " << cases[k].call;
    }
}

// Whether a killed run left a publication under way: its complete marker.
bool is_publishing(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with(".done")) return true;
    }
    return false;
}

// A publication killed before call `killed_at` of the run, then the next
// run's recovery of it with its call `at` failing as `kind` says (none when
// `at` is 0). "" when every promise held: a recovery that fails says so on
// one line and leaves a whole pair, or, killed too, a state the run after
// it settles; and that run leaves a whole pair and nothing else.
std::string recovery_case(const file_system_mode& mode, const run_mode& recovery_kind, long killed_at, long at,
                          const std::string& kind, const expected_pair& expected, const std::string& call = "",
                          std::vector<std::string>* recovery_calls = nullptr)
{
    folder_with_old_results folder;
    const fs::path log = folder.path() / "fault.log";
    fault_settings faults = mode.base;
    faults.at = std::to_string(killed_at);
    faults.kind = "kill";
    const run_result killed = run_program(folder.path(), input, with_faults(2, log, faults));
    if (killed.term_signal != SIGKILL || !is_publishing(folder.path())) return "not killed while publishing";
    fs::remove(log);
    faults.at = std::to_string(at);
    faults.kind = kind;
    const run_result recovery =
        run_program(folder.path(), refused_input, with_faults(1, log, faults), recovery_kind.args);
    if (recovery_calls != nullptr) *recovery_calls = logged_calls(log);
    const auto failed = [&](const std::string& what) { return what + "; the recovery " + describe_end(recovery); };
    if (kind == "kill") {
        if (recovery.term_signal != SIGKILL) return failed("not killed");
        if (!is_publishing(folder.path())) {
            if (const std::string problem = pair_problem(folder.path(), expected); !problem.empty()) return failed(problem);
        }
    } else {
        if (recovery.exit_code != EXIT_RUN_FAILED) return failed("not status 2");
        // A publication rolled back leaves its staging file and journal, a
        // stopped run's work, which the refused target first replaces.
        std::string err = recovery.err;
        if (err.starts_with("Pozor: novy beh nahradza preruseny vypocet (")) err.erase(0, err.find('\n') + 1);
        const bool one_line = err.starts_with("Chyba: ") && err.find('\n') == err.size() - 1;
        if (!one_line) return failed("not one Chyba line");
        // A folder that cannot be listed keeps its killed run's temporaries
        // for a later run, unnamed; the pair must still be whole.
        const std::string problem = call == "opendir ." ? pair_problem(folder.path(), expected)
                                                        : folder_problem(folder.path(), expected, recovery.err);
        if (!is_publishing(folder.path()) && !problem.empty()) return failed(problem);
    }
    fault_settings next_faults = mode.base;
    const run_result next = run_program(folder.path(), refused_input, with_faults(1, log, next_faults));
    if (next.exit_code != EXIT_RUN_FAILED) return failed("the run after it: " + describe_end(next));
    if (const std::string problem = folder_problem(folder.path(), expected, ""); !problem.empty()) {
        return failed("after the run after it: " + problem);
    }
    return "";
}

// The publication killed at each of its steps, and then every call of the
// next run's recovery failing or killed in turn, the next run a plain one
// and a durable one (whose recovery syncs its steps as a durable
// publication does): the recovery is the same mechanism as the
// publication, run from the step the kill left, and must roll back to a
// whole pair from any refusal, as the publication does.
TEST(FaultInjection, EveryCallOfARecoveryFailingOrKilledLeavesAWholePair)
{
    struct recovery_fault {
        const file_system_mode* mode;
        const run_mode* recovery_kind;
        long killed_at;
        long at;
        std::string kind;
        std::string killed_call;
        std::string call;
    };
    expected_pair expected;
    std::vector<recovery_fault> cases;
    for (const file_system_mode& mode : modes) {
        const std::vector<std::string> calls = clean_run_calls(mode, run_modes[0], expected);
        const long marked = call_number(calls, "rename statistika_medzier.txt.", 0, true);
        const long published = call_number(calls, "rename statistika_medzier.txt", marked);
        ASSERT_GT(marked, 0);
        ASSERT_GT(published, marked);
        for (long killed_at = marked + 1; killed_at <= published; ++killed_at) {
            for (const run_mode* recovery_kind : {&run_modes[0], &run_modes[1]}) {
                std::vector<std::string> recovery_calls;
                ASSERT_EQ(recovery_case(mode, *recovery_kind, killed_at, 0, "eio", expected, "", &recovery_calls), "")
                    << mode.what << ": killed at call " << killed_at << ", "
                    << calls[static_cast<std::size_t>(killed_at - 1)] << "; " << recovery_kind->what << " recovery";
                // The recovery ends where the run's own checks begin, with the
                // free space (a refused statvfs would let the huge target run).
                const auto recovery_end = static_cast<std::size_t>(call_number(recovery_calls, "statvfs .") - 1);
                ASSERT_GT(recovery_end, 0u);
                for (const char* kind : {"eio", "enospc", "kill"}) {
                    for (std::size_t k = 0; k < recovery_end; ++k) {
                        cases.push_back({&mode, recovery_kind, killed_at, static_cast<long>(k) + 1, kind,
                                         calls[static_cast<std::size_t>(killed_at - 1)], recovery_calls[k]});
                    }
                }
            }
        }
    }
    const std::vector<std::string> problems = problems_of_cases(cases.size(), [&](std::size_t k) {
        const recovery_fault& c = cases[k];
        return recovery_case(*c.mode, *c.recovery_kind, c.killed_at, c.at, c.kind, expected, c.call);
    });
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const recovery_fault& c = cases[k];
        EXPECT_EQ(problems[k], "") << c.mode->what << ": killed at call " << c.killed_at << " (" << c.killed_call
                                   << "), then " << c.kind << " at " << c.recovery_kind->what << " recovery call "
                                   << c.at << " (" << c.call << ")";
    }
    // A durable recovery syncs the folder between the steps it takes.
    const std::vector<std::string> calls = clean_run_calls(modes[0], run_modes[0], expected);
    const long marked = call_number(calls, "rename statistika_medzier.txt.", 0, true);
    std::vector<std::string> recovery_calls;
    ASSERT_EQ(recovery_case(modes[0], run_modes[1], marked + 1, 0, "eio", expected, "", &recovery_calls), "");
    const long linked = call_number(recovery_calls, "link tmp.bin", 0, true);
    const long primes_in_place = call_number(recovery_calls, "rename tmp.bin", linked, true);
    ASSERT_TRUE(linked > 0 && primes_in_place > linked);
    EXPECT_GT(call_number(recovery_calls, "fsync ", linked, true), linked);
    EXPECT_LT(call_number(recovery_calls, "fsync ", linked, true), primes_in_place);
}

// The order that makes a durable run's promise, read from the calls of a
// clean run with an earlier pair in the folder: the staging files' data
// reach the disk before the first rename, and the folder's names after
// every step that the settling of an interrupted publication relies on,
// before the next: the staging files' names before the complete marker
// takes its name, the marker and the earlier tmp.bin's second name before
// the new tmp.bin takes its name, that name (while the earlier pair can
// still come back) before the statistics take theirs, and theirs before
// the earlier tmp.bin loses its last name. A plain run makes none of
// these calls. Both are written through the cache and kept there, the way
// whose only write-backs are a durable run's own (the drop-behind and
// uncached writes start theirs as they go).
TEST(FaultInjection, ADurableRunSyncsItsDataBeforeItPublishesAndTheFolderAfter)
{
    expected_pair expected;
    const auto is_sync = [](const std::string& call) {
        return call.starts_with("fsync ") || call.starts_with("fdatasync ") || call.starts_with("sync_file_range ");
    };
    const run_mode plain_cached{"cached", {}, "cached"};
    const run_mode durable_cached{"--fsync, cached", {"--fsync"}, "cached"};
    const std::vector<std::string> plain = clean_run_calls(modes[0], plain_cached, expected);
    EXPECT_EQ(std::count_if(plain.begin(), plain.end(), is_sync), 0);

    const std::vector<std::string> calls = clean_run_calls(modes[0], durable_cached, expected);
    const auto number_of = [&](std::string_view what, long after = 0) { return call_number(calls, what, after, true); };
    const long marked = number_of("rename statistika_medzier.txt.");  // the complete marker
    const long primes_published = number_of("rename tmp.bin", marked);
    const long published = publishing_call(calls);
    const long earlier_gone = number_of("unlink tmp.bin.", published);
    ASSERT_TRUE(marked > 0 && primes_published > marked && published > primes_published && earlier_gone > published);

    long write_backs = 0, data_syncs = 0, last_write = 0, last_data_sync = 0, journal_saves = 0;
    for (long k = 1; k < marked; ++k) {
        const std::string& call = calls[static_cast<std::size_t>(k - 1)];
        write_backs += call.starts_with("sync_file_range ") ? 1 : 0;
        data_syncs += call.starts_with("fdatasync ") ? 1 : 0;
        if (call.starts_with("fdatasync ")) last_data_sync = k;
        if (call.starts_with("pwrite")) last_write = k;
        if (!call.starts_with("rename tmp.bin.") || !call.ends_with(".zurnal")) continue;
        // A journal claims only values on the disk: the staging file is
        // synced after the last write before the journal's new version is
        // opened, that version is synced, and the folder after its rename.
        ++journal_saves;
        const long opened = [&] {
            long at = k - 1;
            while (at > 0 && !calls[static_cast<std::size_t>(at - 1)].starts_with("open tmp.bin.")) --at;
            return at;
        }();
        EXPECT_GT(number_of("fdatasync ", last_write), last_write) << "journal renamed at call " << k;
        EXPECT_LT(number_of("fdatasync ", last_write), opened) << "journal renamed at call " << k;
        EXPECT_LT(number_of("fdatasync ", opened), k) << "journal renamed at call " << k;
        EXPECT_LT(number_of("fsync ", k), marked) << "journal renamed at call " << k;
    }
    EXPECT_EQ(write_backs, 2) << "one write-back for each worker's part";
    EXPECT_GE(journal_saves, 2) << "the journal saved as the workers start and once they are done";
    EXPECT_EQ(data_syncs, 2 + 2 * journal_saves)
        << "the staging prime file and the statistics, and for each journal save the staging file and the journal";
    EXPECT_GT(number_of("fdatasync ", last_write), last_write);
    const long earlier_linked = number_of("link tmp.bin", marked);
    ASSERT_TRUE(earlier_linked > marked && earlier_linked < primes_published);
    for (const auto& [from, to] : {std::pair{last_data_sync, marked}, std::pair{earlier_linked, primes_published},
                                   std::pair{primes_published, published}, std::pair{published, earlier_gone}}) {
        const long opened = number_of("open .", from);
        const long synced = number_of("fsync ", opened);
        EXPECT_TRUE(opened > from && synced > opened && synced < to)
            << "no sync of the folder between calls " << from << " and " << to;
    }

    // One worker writing 80 MB starts the write-back of its first 64 MiB
    // on the way, and of the rest at its end.
    temp_folder folder;
    const fs::path log = folder.path() / "fault.log";
    fault_settings cached;
    cached.write_way = "cached";
    const run_result large = run_program(folder.path(), "10000000\n100\n", with_faults(1, log, cached), {"--fsync"});
    ASSERT_EQ(large.exit_code, 0) << describe_end(large);
    const std::vector<std::string> large_calls = logged_calls(log);
    const auto write_back_count = std::count_if(large_calls.begin(), large_calls.end(), [](const std::string& call) {
        return call.starts_with("sync_file_range ");
    });
    EXPECT_EQ(write_back_count, 2);
}

}  // namespace
}  // namespace prvosito_test
