// End-to-end runs with the job on the command line, `prvosito [--fsync] N
// [PCT]`: the files of the dialogue's run, the report's lines without the
// questions or the exit pause, no progress line outside a terminal, and
// every argument that is no whole number in range refused before anything
// is touched. Expected primes are known facts, not the program's output.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "console_texts.hpp"
#include "e2e_support.hpp"
#include "fault_shim_support.hpp"
#include "known_primes.hpp"
#include "program_runner.hpp"

namespace prvosito_test {
namespace {

namespace fs = std::filesystem;

std::string dialogue_input(std::int64_t target, int percent)
{
    return std::to_string(target) + "\n" + std::to_string(percent) + "\n\n";
}

// The console of a job from the command line in a pipe: the allocation
// line, the end of the sieve and the report, nothing asked and no pause.
std::string job_console(int workers, int threads, int percent, std::int64_t count, std::int64_t last)
{
    return allocation_text(workers, threads, percent) + merging_line + done_lines + masked_time_line +
           report_lines(count, last);
}

// The job waits for no input: its standard input stays open and unread.
run_result run_job(const fs::path& folder, const std::vector<std::string>& args, const env_overrides& env)
{
    running_program child(folder, "", env, /*keep_stdin_open=*/true, program_under_test(), args);
    return child.wait();
}

TEST(JobOnTheCommandLine, WritesTheDialoguesFilesAndReportsWithoutAskingOrWaiting)
{
    struct job_case {
        std::vector<std::string> args;
        std::int64_t count;
        std::int64_t last;  // the count-th prime
        int percent;
        int workers;  // of 8 threads
    };
    const std::vector<job_case> cases = {
        {{"10"}, 10, 29, 100, 8},
        {{"10", "50"}, 10, 29, 50, 4},
        {{"1e6", "7"}, 1000000, 15485863, 7, 1},
        {{"2.5e4", "100"}, 25000, 287117, 100, 8},
        // Any spelling of a whole number reads as it.
        {{"1.0e1", "100"}, 10, 29, 100, 8},
        {{"10.0", "5.0e1"}, 10, 29, 50, 4},
        {{"1e3", "1e2"}, 1000, 7919, 100, 8},
    };
    for (const job_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        folder_with_old_results job, asked;
        const run_result by_arguments = run_job(job.path(), c.args, workers(8));
        const run_result by_dialogue = run_program(asked.path(), dialogue_input(c.count, c.percent), workers(8));
        ASSERT_EQ(by_arguments.exit_code, 0) << describe_end(by_arguments);
        ASSERT_EQ(by_dialogue.exit_code, 0) << describe_end(by_dialogue);
        EXPECT_EQ(mask_elapsed_time(by_arguments.out), job_console(c.workers, 8, c.percent, c.count, c.last));
        EXPECT_EQ(by_arguments.out.find('\r'), std::string::npos) << "no progress line in a pipe";
        EXPECT_EQ(by_arguments.err, "");
        EXPECT_EQ(job.folder.entries(), result_files);
        for (const std::string& name : result_files) {
            EXPECT_EQ(read_file_bytes(job.path() / name), read_file_bytes(asked.path() / name)) << name;
        }
        const std::string primes = read_file_bytes(job.path() / "tmp.bin");
        ASSERT_EQ(primes.size(), 8 * static_cast<std::size_t>(c.count));
        EXPECT_EQ(decode_int64_le_at(primes, static_cast<std::size_t>(c.count - 1)), c.last);
    }
}

// --fsync goes anywhere among the job's arguments, once or more, and makes
// the job durable: the fault library's log shows the files' data synced.
TEST(JobOnTheCommandLine, TakesFsyncBeforeOrAfterTheNumbers)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--fsync", "1000"}, std::vector<std::string>{"1000", "--fsync"},
          std::vector<std::string>{"1000", "100", "--fsync"}, std::vector<std::string>{"--fsync", "--fsync", "1000"},
          std::vector<std::string>{"1000"}}) {
        temp_folder folder;
        const fs::path log = fs::temp_directory_path() / ("prvosito-job-" + std::to_string(::getpid()) + ".log");
        const run_result run = run_job(folder.path(), args, with_faults(4, log, {}));
        const std::vector<std::string> calls = logged_calls(log);
        fs::remove(log);
        ASSERT_EQ(run.exit_code, 0) << args[0] << ": " << describe_end(run);
        EXPECT_EQ(mask_elapsed_time(run.out), job_console(4, 4, 100, 1000, 7919));
        EXPECT_EQ(folder.entries(), result_files);
        const bool durable = args.size() > 1;
        EXPECT_EQ(call_number(calls, "fdatasync #", 0, true) > 0, durable) << args.back();
    }
}

// What is no whole number in range, or one argument too many, is refused
// with its Chyba line and the usage, status 1, before anything is written:
// an earlier pair stays as it was.
TEST(JobOnTheCommandLine, RefusesWhatIsNoWholeNumberInRange)
{
    const std::string usage =
        "Pouzitie: prvosito [--fsync] [POCET [PERCENTO]]\n"
        "          prvosito [--fsync] --pokracuj | --zahod\n"
        "          prvosito -h | --help | --version\n";
    const std::string not_whole = "Chyba: cielovy pocet musi byt cele kladne cislo, napriklad 1000000 alebo 1e6, nie ";
    const std::string bad_percent = "Chyba: percento vykonu CPU musi byt cele cislo od 1 do 100, nie ";
    struct refusal_case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<refusal_case> cases = {
        {{"0"}, not_whole + "'0'."},
        {{"-5"}, not_whole + "'-5'."},
        {{"1.5"}, not_whole + "'1.5'."},
        {{"1.5e0"}, not_whole + "'1.5e0'."},
        {{"12345e-2"}, not_whole + "'12345e-2'."},
        {{"1e"}, not_whole + "'1e'."},
        {{"e9"}, not_whole + "'e9'."},
        {{"1e9x"}, not_whole + "'1e9x'."},
        {{" 10"}, not_whole + "' 10'."},
        {{"0x10"}, not_whole + "'0x10'."},
        {{""}, not_whole + "''."},
        {{"25000000000000001"}, "Chyba: cielovy pocet '25000000000000001' je prilis velky; najvacsi povoleny je "
                                "25000000000000000."},
        {{"1e300"}, "Chyba: cielovy pocet '1e300' je prilis velky; najvacsi povoleny je 25000000000000000."},
        {{"10", "0"}, bad_percent + "'0'."},
        {{"10", "101"}, bad_percent + "'101'."},
        {{"10", "50.5"}, bad_percent + "'50.5'."},
        {{"10", "1e-1"}, bad_percent + "'1e-1'."},
        {{"10", "1.01e2"}, bad_percent + "'1.01e2'."},
        {{"10", "+-1"}, bad_percent + "'+-1'."},
        {{"9223372036854775808"}, "Chyba: cielovy pocet '9223372036854775808' je prilis velky; najvacsi povoleny je "
                                  "25000000000000000."},
        {{"10", "50", "7"}, "Chyba: nadbytocny argument '7'."},
        {{"10", "--percent=50"}, "Chyba: neznamy argument '--percent=50'."},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        folder_with_old_results folder;
        const run_result run = run_job(folder.path(), c.args, workers(2));
        EXPECT_EQ(run.exit_code, 1) << describe_end(run);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.line + "\n" + usage);
        folder.expect_old_results_only();
    }
}

// On a terminal the job draws the progress line as the dialogue does
// (script(1) gives the program a terminal of its own), and its report
// stays that of a pipe's.
TEST(JobOnTheCommandLine, DrawsTheProgressLineOnATerminalOnly)
{
    temp_folder folder;
    const std::string command = "'" + program_under_test().string() + "' 3000000 100";
    const run_result run = run_command(folder.path(), "/usr/bin/script", {"-qec", command, "/dev/null"}, workers(1));
    ASSERT_EQ(run.exit_code, 0) << describe_end(run);
    // The terminal turns each line end into a carriage return and a line end.
    EXPECT_NE(run.out.find("\rVlakno 0 Progres: 0.0 % | Spracovava sa... "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\rVlakno 0 Progres: 100.0 %\r\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Presny pocet zapisanych prvocisiel: 3000000\r\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Stlac Enter"), std::string::npos) << run.out;
    EXPECT_EQ(folder.entries(), result_files);
}

}  // namespace
}  // namespace prvosito_test
