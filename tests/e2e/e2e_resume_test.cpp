// End-to-end runs that are stopped and continued: SIGKILL at random
// moments, each followed by `prvosito --pokracuj` (with another worker
// count), must end with the first 10^7 primes as published facts give them
// and the statistics of the first run's split; journals that cannot be
// trusted are refused with the folder untouched; a fresh job continues or
// replaces the work as its target says; a continuation killed at every one
// of its file-system calls can itself be continued.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console_texts.hpp"
#include "e2e_support.hpp"
#include "fault_shim_support.hpp"
#include "journal_layout.hpp"
#include "known_primes.hpp"
#include "program_runner.hpp"

namespace prvosito_test {
namespace {

namespace fs = std::filesystem;

const std::string not_resumable = "Chyba: v tomto priecinku nie je preruseny vypocet, ktory by sa dal dokoncit\n";
const std::string resume_hint = "Vypocet mozno dokoncit: prvosito --pokracuj\n";
constexpr int EXIT_NOT_RESUMABLE = 3;

// Every file of the folder and its bytes.
std::map<std::string, std::string> folder_bytes(const fs::path& folder)
{
    std::map<std::string, std::string> bytes;
    for (const auto& entry : fs::directory_iterator(folder)) {
        bytes[entry.path().filename().string()] = read_file_bytes(entry.path());
    }
    return bytes;
}

// Whether `bytes` are the first 10^7 primes by the facts known of them:
// the count, 2 first, the published n-th primes at their places, the last
// one p(10^7), and every value above the one before.
::testing::AssertionResult are_the_first_ten_million_primes(const std::string& bytes)
{
    constexpr std::size_t count = 10'000'000;
    if (bytes.size() != 8 * count) return ::testing::AssertionFailure() << bytes.size() << " bytes";
    for (const known_primes::nth_prime& known : known_primes::nth_primes) {
        if (known.n > static_cast<std::int64_t>(count)) continue;
        const std::int64_t value = decode_int64_le_at(bytes, static_cast<std::size_t>(known.n - 1));
        if (value != known.prime) return ::testing::AssertionFailure() << "p(" << known.n << ") is " << value;
    }
    for (std::size_t k = 1; k < count; ++k) {
        if (decode_int64_le_at(bytes, k) <= decode_int64_le_at(bytes, k - 1)) {
            return ::testing::AssertionFailure() << "value " << k << " does not rise";
        }
    }
    return ::testing::AssertionSuccess();
}

// SIGKILL at random moments of a 10^7 run on 3 workers and of its
// continuations, each continued with 2 or 5 workers: the result is the
// first 10^7 primes, the statistics those of an uninterrupted 3-worker
// run, and nothing else stays.
TEST(Resume, KilledAtRandomMomentsAndContinuedGivesTheFirstPrimes)
{
    const std::string job = "10000000";
    temp_folder reference;
    const auto start = std::chrono::steady_clock::now();
    const run_result whole = run_program(reference.path(), "", workers(3), {job});
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(whole.exit_code, 0) << describe_end(whole);
    const std::string statistics = read_file_bytes(reference.path() / "statistika_medzier.txt");
    ASSERT_TRUE(are_the_first_ten_million_primes(read_file_bytes(reference.path() / "tmp.bin")));

    std::mt19937 random(20270104);
    std::uniform_int_distribution<long long> moment(0, span.count());
    int continued = 0;
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        folder_with_old_results folder;
        std::vector<std::string> args = {job};
        for (int kill = 0; kill < 1 + trial % 3; ++kill) {
            running_program child(folder.path(), "", workers(kill == 0 ? 3 : 2 + 3 * (kill % 2)), false,
                                  program_under_test(), args);
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            child.send_signal(SIGKILL);
            child.wait();
            args = {"--pokracuj"};
        }
        const bool resumable = resumable_pair(folder.path()).size() == 2;
        const run_result last = run_program(folder.path(), "", workers(2 + trial % 4), {"--pokracuj"});
        if (last.exit_code == EXIT_NOT_RESUMABLE) {
            // Killed before the first journal was saved, or once the pair was published.
            EXPECT_FALSE(resumable);
            EXPECT_EQ(last.err, not_resumable);
            const run_result fresh = run_program(folder.path(), "", workers(3), {job});
            ASSERT_EQ(fresh.exit_code, 0) << describe_end(fresh);
        } else {
            ASSERT_EQ(last.exit_code, 0) << describe_end(last);
            EXPECT_TRUE(last.err.starts_with("Pokracujem v prerusenom vypocte: hotovych ")) << last.err;
            ++continued;
        }
        EXPECT_EQ(folder.folder.entries(), result_files);
        EXPECT_TRUE(are_the_first_ten_million_primes(read_file_bytes(folder.path() / "tmp.bin")));
        EXPECT_EQ(read_file_bytes(folder.path() / "statistika_medzier.txt"), statistics);
        EXPECT_EQ(read_file_bytes(folder.path() / "tmp.bin"), read_file_bytes(reference.path() / "tmp.bin"));
    }
    std::printf("resume: %d of 6 killed runs continued from their journal\n", continued);
}

// A run of 10^7 primes on one worker (from the dialogue, which draws the
// progress line) stopped by SIGTERM after its first segment: the earlier
// pair, the staging file and its journal.
void stop_a_run(const fs::path& folder)
{
    running_program child(folder, "10000000\n100\n", workers(1));
    ASSERT_TRUE(child.read_stdout_until(progress_text));
    child.send_signal(SIGTERM);
    const run_result run = child.wait();
    ASSERT_EQ(run.term_signal, SIGTERM) << describe_end(run);
    ASSERT_EQ(run.err, resume_hint);
    ASSERT_EQ(resumable_pair(folder).size(), 2u);
}

void flip_byte(std::string& bytes, std::size_t at) { bytes[at] = static_cast<char>(bytes[at] ^ 0x40); }

// A journal damaged, cut short, of another format, or beside a staging
// file of another size: --pokracuj refuses it with one line and status 3,
// and no byte of the folder changes; a fresh run then replaces it.
TEST(Resume, AJournalThatCannotBeTrustedIsRefusedAndTheFolderStays)
{
    struct damage_case {
        const char* what;
        void (*damage)(std::string& journal, std::string& staging);
        const char* said;
    };
    const std::vector<damage_case> cases = {
        {"a byte changed", [](std::string& j, std::string&) { flip_byte(j, j.size() / 2); }, "je poskodeny (kontrolny sucet nesedi)"},
        {"cut short", [](std::string& j, std::string&) { j.resize(j.size() - 5); }, "je neuplny ("},
        {"empty", [](std::string& j, std::string&) { j.clear(); }, "nie je zurnal tohto programu (iny format)"},
        {"another framing", [](std::string& j, std::string&) { j[7] = '9'; }, "nie je zurnal tohto programu (iny format)"},
        {"the staging file shorter", [](std::string&, std::string& s) { s.resize(s.size() - 8); }, "nesedi so suborom tmp.bin."},
    };
    folder_with_old_results stopped;
    stop_a_run(stopped.path());
    const std::vector<std::string> pair = resumable_pair(stopped.path());
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.what);
        folder_with_old_results folder;
        std::string staging = read_file_bytes(stopped.path() / pair[0]);
        std::string journal = read_file_bytes(stopped.path() / pair[1]);
        c.damage(journal, staging);
        write_file(folder.path() / pair[0], staging);
        write_file(folder.path() / pair[1], journal);
        const std::map<std::string, std::string> before = folder_bytes(folder.path());
        const run_result refused = run_program(folder.path(), "", workers(2), {"--pokracuj"});
        EXPECT_EQ(refused.exit_code, EXIT_NOT_RESUMABLE) << describe_end(refused);
        EXPECT_TRUE(refused.err.starts_with("Chyba: zurnal " + pair[1] + " ")) << refused.err;
        EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
        EXPECT_TRUE(refused.err.ends_with("; novy beh ho nahradi, prvosito --zahod ho zmaze\n")) << refused.err;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
        EXPECT_EQ(refused.out, "");
        EXPECT_TRUE(folder_bytes(folder.path()) == before) << "the folder changed";
        const run_result fresh = run_program(folder.path(), "", workers(2), {"1000"});
        EXPECT_EQ(fresh.exit_code, 0) << describe_end(fresh);
        EXPECT_TRUE(fresh.err.starts_with("Pozor: novy beh nahradza zurnal, ktoremu sa neda verit (")) << fresh.err;
        EXPECT_EQ(folder.folder.entries(), result_files);
    }
}

// A journal whose record does not fit the run's slicing (its piece goes
// on off a segment's start), framed and checksummed as it should be: the
// continuation refuses it with one line and status 3 and leaves the pair
// as it was, also at its exit.
TEST(Resume, AJournalWhoseRecordsDoNotFitIsRefusedAndThePairStays)
{
    folder_with_old_results folder;
    stop_a_run(folder.path());
    const std::vector<std::string> pair = resumable_pair(folder.path());
    const std::string journal = with_resume_moved(read_file_bytes(folder.path() / pair[1]), 0, 2);
    write_file(folder.path() / pair[1], journal);
    const std::map<std::string, std::string> before = folder_bytes(folder.path());
    const run_result refused = run_program(folder.path(), "", workers(2), {"--pokracuj"});
    EXPECT_EQ(refused.exit_code, EXIT_NOT_RESUMABLE) << describe_end(refused);
    EXPECT_TRUE(refused.err.ends_with("\nChyba: zurnal " + pair[1] + " nesedi s rozdelenim behu (usek 0)\n"))
        << refused.err;
    EXPECT_TRUE(folder_bytes(folder.path()) == before) << "the folder changed";
}

// A fresh job in a folder that holds a stopped run's work: the same target
// continues it (whatever the share), another replaces it and says how much
// work it throws away; --zahod with nothing to discard says so.
TEST(Resume, AFreshJobContinuesTheSameTargetAndReplacesAnother)
{
    {
        folder_with_old_results folder;
        stop_a_run(folder.path());
        const run_result same = run_program(folder.path(), "", workers(4), {"1e7", "50"});
        EXPECT_EQ(same.exit_code, 0) << describe_end(same);
        EXPECT_TRUE(same.err.starts_with("Pokracujem v prerusenom vypocte: hotovych ")) << same.err;
        EXPECT_TRUE(same.err.ends_with(" z 10000000 prvocisiel.\n")) << same.err;
        EXPECT_EQ(folder.folder.entries(), result_files);
        EXPECT_TRUE(are_the_first_ten_million_primes(read_file_bytes(folder.path() / "tmp.bin")));
    }
    {
        folder_with_old_results folder;
        stop_a_run(folder.path());
        const std::vector<std::string> pair = resumable_pair(folder.path());
        const std::uintmax_t bytes = fs::file_size(folder.path() / pair[0]) + fs::file_size(folder.path() / pair[1]);
        const run_result other = run_program(folder.path(), "", workers(2), {"10"});
        EXPECT_EQ(other.exit_code, 0) << describe_end(other);
        EXPECT_TRUE(other.err.starts_with("Pozor: novy beh nahradza preruseny vypocet (hotovych ")) << other.err;
        EXPECT_TRUE(other.err.ends_with(" z 10000000 prvocisiel), subory " + pair[0] + " a " + pair[1] + " (" +
                                        std::to_string(bytes) + " bajtov).\n"))
            << other.err;
        EXPECT_EQ(folder.folder.entries(), result_files);
        EXPECT_EQ(read_file_bytes(folder.path() / "tmp.bin").size(), 80u);
        const run_result nothing = run_program(folder.path(), "", workers(1), {"--zahod"});
        EXPECT_EQ(nothing.exit_code, 0) << describe_end(nothing);
        EXPECT_EQ(nothing.out, "V tomto priecinku nie je preruseny vypocet; nie je co zahodit.\n");
        const run_result none = run_program(folder.path(), "", workers(1), {"--pokracuj"});
        EXPECT_EQ(none.exit_code, EXIT_NOT_RESUMABLE) << describe_end(none);
        EXPECT_EQ(none.err, not_resumable);
    }
}

// A pair left by a run of 1000 primes killed right after its first journal
// was saved is continued by --pokracuj, which is killed before each of its
// file-system calls in turn; the folder is then continued (or, once the
// new pair is published, found settled) and ends with the new pair alone.
TEST(Resume, AContinuationKilledAtEveryCallCanItselfBeContinued)
{
    folder_with_old_results stopped;
    {
        const fs::path log = stopped.path() / "fault.log";
        const run_result clean = run_program(stopped.path(), "", with_faults(2, log, {}), {"1000"});
        ASSERT_EQ(clean.exit_code, 0) << describe_end(clean);
    }
    const std::string primes = read_file_bytes(stopped.path() / "tmp.bin");
    const std::string statistics = read_file_bytes(stopped.path() / "statistika_medzier.txt");
    const std::vector<std::string> calls = logged_calls(stopped.path() / "fault.log");
    const long saved = call_number(calls, "rename tmp.bin.", 0, true);
    ASSERT_GT(saved, 0);
    const auto stopped_pair = [&](const fs::path& folder) {
        const run_result killed = run_program(folder, "", with_faults(2, folder / "fault.log", {std::to_string(saved + 1), "kill"}), {"1000"});
        ASSERT_EQ(killed.term_signal, SIGKILL) << describe_end(killed);
        ASSERT_EQ(resumable_pair(folder).size(), 2u);
        fs::remove(folder / "fault.log");
    };
    temp_folder probe;
    stopped_pair(probe.path());
    const run_result clean = run_program(probe.path(), "", with_faults(2, probe.path() / "fault.log", {}), {"--pokracuj"});
    ASSERT_EQ(clean.exit_code, 0) << describe_end(clean);
    const std::size_t count = logged_calls(probe.path() / "fault.log").size();
    ASSERT_GT(count, 10u);
    for (std::size_t k = 1; k <= count; ++k) {
        SCOPED_TRACE("killed at call " + std::to_string(k));
        temp_folder folder;
        stopped_pair(folder.path());
        const run_result killed = run_program(folder.path(), "", with_faults(2, folder.path() / "fault.log", {std::to_string(k), "kill"}), {"--pokracuj"});
        EXPECT_EQ(killed.term_signal, SIGKILL) << describe_end(killed);
        fs::remove(folder.path() / "fault.log");
        const run_result next = run_program(folder.path(), "", workers(3), {"--pokracuj"});
        const bool settled = next.exit_code == EXIT_NOT_RESUMABLE && next.err == not_resumable;
        EXPECT_TRUE(next.exit_code == 0 || settled) << describe_end(next);
        EXPECT_EQ(folder.entries(), result_files);
        EXPECT_EQ(read_file_bytes(folder.path() / "tmp.bin"), primes);
        EXPECT_EQ(read_file_bytes(folder.path() / "statistika_medzier.txt"), statistics);
    }
}

}  // namespace
}  // namespace prvosito_test
