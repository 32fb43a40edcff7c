// End-to-end runs whose temporaries cannot be removed: the run fails and
// names the file, the signal handler names it too, and the next run
// removes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include "e2e_support.hpp"
#include "hostile_support.hpp"
#include "fault_shim_support.hpp"
#include "program_runner.hpp"

namespace prvosito_test {
namespace {

namespace fs = std::filesystem;

// --- Every removal checked ------------------------------------------------------------------

// The first temporary a run creates: the number of the call that creates
// it, and the start of its name that every run shares (the process id that
// follows "tmp.bin." differs).
struct first_temporary {
    long created = 0;
    std::string stem;
};

first_temporary first_temporary_of(const std::vector<std::string>& calls)
{
    for (std::size_t k = 0; k < calls.size(); ++k) {
        if (calls[k].starts_with("open tmp.bin.")) return {static_cast<long>(k) + 1, "tmp.bin."};
    }
    return {};
}

// A temporary that cannot be removed fails the run, and the next run
// removes it. Once the new pair is in place, though, the run has
// succeeded: the earlier tmp.bin's second name that stays is a warning.
TEST(Removal, ATemporaryThatCannotBeRemovedIsNamedAndTheNextRunRemovesIt)
{
    const std::vector<std::string> calls = ten_prime_run_calls();
    const long published = call_number(calls, "rename statistika_medzier.txt");
    const long first_write = call_number(calls, "pwrite", 0, true);
    ASSERT_GT(published, 0);
    ASSERT_GT(first_write, 0);
    struct removal_case {
        const char* what;
        fault_settings faults;
        int exit_code;
        std::string message_start;
        std::string message_end;
        bool new_results;
    };
    const std::vector<removal_case> cases = {
        {"the staging result of a failed run", {std::to_string(first_write), "eio", "unlink tmp.bin.", first_write},
         EXIT_RUN_FAILED, "Chyba: nepodarilo sa zapisat do suboru ", "; nepodarilo sa odstranit subor tmp.bin.", false},
        // With the earlier tmp.bin's second name, the journal stays too: one line names both.
        {"the earlier tmp.bin's second name, after the publication", {"", "eio", "unlink tmp.bin.", published}, 0,
         "Pozor: nepodarilo sa odstranit subor tmp.bin.",
         ".old (predchadzajuci tmp.bin, " + std::to_string(old_result.size()) +
             " bajtov): Input/output error; nepodarilo sa odstranit subor tmp.bin.",
         true},
    };
    for (const removal_case& c : cases) {
        SCOPED_TRACE(c.what);
        folder_with_old_results folder;
        const run_result run = run_program(folder.path(), "10\n100\n", with_faults(1, folder.path() / "calls.log", c.faults));
        EXPECT_EQ(run.exit_code, c.exit_code) << describe_end(run);
        EXPECT_TRUE(run.err.starts_with(c.message_start)) << run.err;
        EXPECT_NE(run.err.find(c.message_end), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out.find("HOTOVO") != std::string::npos, c.new_results) << run.out;
        EXPECT_EQ(run.out.ends_with(exit_pause), c.new_results) << run.out;
        // The one name left over is the one the line names.
        std::vector<std::string> left;
        for (const std::string& name : folder.folder.entries()) {
            if (name != "calls.log" && name != "tmp.bin" && name != "statistika_medzier.txt") left.push_back(name);
        }
        // The names left over are those the line names: the staging file,
        // and its journal when the run had saved one.
        ASSERT_FALSE(left.empty());
        if (c.new_results) {
            EXPECT_TRUE(run.err.ends_with(
                ".zurnal: Input/output error. Vysledky su na mieste; subory odstrani dalsi beh v tomto priecinku.\n"))
                << run.err;
        }
        for (const std::string& name : left) EXPECT_NE(run.err.find(name), std::string::npos) << name << ": " << run.err;
        EXPECT_EQ(read_file_bytes(folder.path() / "tmp.bin"), c.new_results ? ten_primes : old_result);
        const run_result next = run_program(folder.path(), "10\n100\n", workers(1));
        EXPECT_EQ(next.exit_code, 0) << describe_end(next);
        expect_ten_prime_results(folder, {"calls.log"});
    }
}

// A signal keeps a resumable pair, so it removes nothing while the run
// sieves; discarding the pair with --zahod names the file it cannot remove
// and fails, and the next run removes it.
TEST(Removal, ADiscardNamesATemporaryItCannotRemove)
{
    const first_temporary first = first_temporary_of(ten_prime_run_calls());
    ASSERT_GT(first.created, 0);
    folder_with_old_results folder;
    {
        running_program child(folder.path(), "100000000\n100\n", workers(1));
        ASSERT_TRUE(child.read_stdout_until(progress_text)) << child.stdout_so_far();
        child.send_signal(SIGTERM);
        const run_result run = child.wait();
        EXPECT_EQ(run.term_signal, SIGTERM) << describe_end(run);
        EXPECT_EQ(run.err, "Vypocet mozno dokoncit: prvosito --pokracuj\n");
    }
    const run_result discard = run_command(folder.path(), program_under_test(), {"--zahod"},
                                           with_faults(1, folder.path() / "calls.log", {"", "eio", "unlink " + first.stem, 0}));
    EXPECT_EQ(discard.exit_code, EXIT_RUN_FAILED) << describe_end(discard);
    EXPECT_TRUE(discard.err.starts_with("Chyba: nepodarilo sa odstranit subor " + first.stem)) << discard.err;
    EXPECT_EQ(std::count(discard.err.begin(), discard.err.end(), '\n'), 1) << discard.err;
    EXPECT_TRUE(folder.has_old_results());
    const run_result next = run_program(folder.path(), "10\n100\n", workers(1));
    EXPECT_EQ(next.exit_code, 0) << describe_end(next);
    EXPECT_TRUE(next.err.starts_with("Pozor: novy beh nahradza preruseny vypocet (hotovych ")) << next.err;
    expect_ten_prime_results(folder, {"calls.log"});
}

}  // namespace
}  // namespace prvosito_test
