// The checker's command line as a table: what each argument list asks for,
// and that everything else is refused with the usage on standard error.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kontrola_arguments.hpp"
#include "prvosito_arguments.hpp"

namespace prvosito {
namespace {

// Takes the list by value so that a test can write it in braces. The vector ends with the call,
// but its views point into string literals, which last as long as the program, so a text carried
// into the command stays readable.
checker_command parse(std::vector<std::string_view> args)
{
    return parse_checker_arguments(args);
}

// std::get throws when the command is of another kind, so each line checks the chosen job as well
// as the field it reads. Wherever the file is left out, the path must come back as tmp.bin.
TEST(CheckerArguments, NameTheJobAndTheFile)
{
    EXPECT_EQ(std::get<check_file>(parse({})).path, "tmp.bin");
    EXPECT_EQ(std::get<check_file>(parse({"data/primes.bin"})).path, "data/primes.bin");
    EXPECT_EQ(std::get<check_file>(parse({})).expected_count, std::nullopt);
    // The number belongs to the option and the argument after it is the file. Without --pocet the
    // expected count stays empty, which keeps "no count given" apart from any number.
    const check_file counted = std::get<check_file>(parse({"--pocet", "1e9", "p.bin"}));
    EXPECT_EQ(counted.expected_count, 1000000000);
    EXPECT_EQ(counted.path, "p.bin");
    EXPECT_EQ(std::get<check_file>(parse({"--pocet", "7"})).path, "tmp.bin");

    const print_nth nth = std::get<print_nth>(parse({"--nth", "42"}));
    EXPECT_EQ(nth.index, 42);
    EXPECT_EQ(nth.path, "tmp.bin");
    EXPECT_EQ(std::get<print_nth>(parse({"--nth", "9223372036854775807", "x.bin"})).path, "x.bin");

    // Equal ends are a valid range of one entry. The leading "./" lets a file name that begins
    // with a dash through, since a bare "-x" in the file's place is refused below, and the space
    // shows that one argument stays one path.
    const print_range range = std::get<print_range>(parse({"--range", "7", "7", "./-odd name"}));
    EXPECT_EQ(range.first, 7);
    EXPECT_EQ(range.last, 7);
    EXPECT_EQ(range.path, "./-odd name");

    // These ends are values and not positions, so 0 is allowed here and for --pi, while --nth 0 is
    // refused. The upper end may be the largest int64.
    const print_between between = std::get<print_between>(parse({"--medzi", "0", "9223372036854775807"}));
    EXPECT_EQ(between.low, 0);
    EXPECT_EQ(between.high, INT64_MAX);
    EXPECT_EQ(between.path, "tmp.bin");
    EXPECT_EQ(std::get<print_between>(parse({"--medzi", "5", "5", "p.bin"})).path, "p.bin");

    const count_up_to pi = std::get<count_up_to>(parse({"--pi", "1000", "p.bin"}));
    EXPECT_EQ(pi.value, 1000);
    EXPECT_EQ(pi.path, "p.bin");
    EXPECT_EQ(std::get<count_up_to>(parse({"--pi", "0"})).path, "tmp.bin");

    const print_gaps gaps = std::get<print_gaps>(parse({"--medzery"}));
    EXPECT_EQ(gaps.chart, std::nullopt);
    EXPECT_EQ(gaps.path, "tmp.bin");
    // The argument right after --graf is the chart to write and the one after that the file to
    // read; swapping them would swap input and output. --graf without --medzery before it is
    // refused.
    const print_gaps chart = std::get<print_gaps>(parse({"--medzery", "--graf", "out.svg", "statistika_medzier.txt"}));
    EXPECT_EQ(chart.chart, "out.svg");
    EXPECT_EQ(chart.path, "statistika_medzier.txt");

    struct table_row {
        std::vector<std::string_view> args;
        gap_table table;
        std::string_view path;
    };
    // Each row has at least the option itself, so args[0] can label a failure. The two options
    // must differ in the table they select and in nothing else: both take the default file or one
    // named file.
    for (const table_row& row : {table_row{{"--rekordy"}, gap_table::maximal_gaps, "tmp.bin"},
                                 table_row{{"--rekordy", "p.bin"}, gap_table::maximal_gaps, "p.bin"},
                                 table_row{{"--prve-vyskyty"}, gap_table::first_occurrences, "tmp.bin"},
                                 table_row{{"--prve-vyskyty", "./-p.bin"}, gap_table::first_occurrences, "./-p.bin"}}) {
        const print_gap_table job = std::get<print_gap_table>(parse(row.args));
        EXPECT_EQ(job.table, row.table) << row.args[0];
        EXPECT_EQ(job.path, row.path) << row.args[0];
    }
}

TEST(CheckerArguments, ShortHelpAnswersLikeLongHelp)
{
    const auto help = std::get<option_answer>(parse({"--help"}));
    const auto short_help = std::get<option_answer>(parse({"-h"}));
    // The two texts are compared with each other and not with a fixed copy, so the help can be
    // reworded without touching this test.
    EXPECT_EQ(short_help.text, help.text);
    EXPECT_EQ(short_help.exit_status, 0);
    // Help that was asked for is a success: status 0 and standard output, where a refusal gives
    // status 1 and standard error.
    EXPECT_FALSE(short_help.to_stderr);
    const std::vector<std::string_view> prvosito_h = {"-h"};
    const std::vector<std::string_view> prvosito_help = {"--help"};
    EXPECT_EQ(std::get<option_answer>(parse_prvosito_arguments(prvosito_h)).text,
              std::get<option_answer>(parse_prvosito_arguments(prvosito_help)).text);
    EXPECT_EQ(std::get<option_answer>(parse_prvosito_arguments(prvosito_h)).exit_status, 0);
}

// prvosito's options: the dialogue as it is, or durably (--fsync once or
// more); anything else, --fsync beside another option too, is refused with
// the usage.
TEST(PrvositoArguments, FsyncAloneAsksForADurableRun)
{
    // Called without a program name, the parser answers as prvosito, which the usage text expected
    // below confirms. A refused list would make std::get throw here and fail the test.
    const auto options = [](std::vector<std::string_view> args) {
        return std::get<run_options>(parse_prvosito_arguments(args));
    };
    EXPECT_FALSE(options({}).durable);
    EXPECT_TRUE(options({"--fsync"}).durable);
    EXPECT_TRUE(options({"--fsync", "--fsync"}).durable);  // said twice, the same as once
    // Help is refused beside --fsync in either order, and the option has to be spelled exactly: no
    // value after an equals sign, no single dash, no shortened name.
    const std::vector<std::vector<std::string_view>> refused = {
        {"--fsync", "--help"}, {"--help", "--fsync"}, {"--fsync=1"}, {"-fsync"}, {"--sync"},
    };
    for (const auto& args : refused) {
        const auto parsed = parse_prvosito_arguments(args);
        // The pointer leads into parsed, so the result needs a name that outlives the checks; a
        // null pointer means the list was accepted, and the assertion stops before it is read.
        const auto* answer = std::get_if<option_answer>(&parsed);
        ASSERT_NE(answer, nullptr) << args[0] << " ...";
        EXPECT_EQ(answer->exit_status, 1);
        EXPECT_TRUE(answer->to_stderr);
        EXPECT_NE(answer->text.find("Pouzitie: prvosito [--fsync"), std::string::npos) << answer->text;
    }
}

// Both programs continue and discard a stopped run, alone or durably;
// either option with a job, or both together, is refused with the usage.
TEST(PrvositoArguments, EachProgramContinuesAndDiscardsAStoppedRun)
{
    // The same lists go through under both names, since the name may change the text of the usage
    // but not which options are taken.
    for (const std::string_view program : {"prvosito", "prvosito-mpi"}) {
        SCOPED_TRACE(program);
        const auto options = [&](std::vector<std::string_view> args) {
            return std::get<run_options>(parse_prvosito_arguments(args, program));
        };
        EXPECT_TRUE(options({"--pokracuj"}).resume);
        EXPECT_FALSE(options({"--pokracuj"}).discard);
        EXPECT_TRUE(options({"--fsync", "--pokracuj"}).durable);
        EXPECT_TRUE(options({"--zahod"}).discard);
        EXPECT_FALSE(options({"--zahod"}).job.has_value());
        // The number stands once after the option and once before it, so a job is refused on
        // either side of it.
        for (const std::vector<std::string_view>& args : std::vector<std::vector<std::string_view>>{
                 {"--pokracuj", "--zahod"}, {"--pokracuj", "1000"}, {"10", "--zahod"}}) {
            const auto parsed = parse_prvosito_arguments(args, program);
            const auto* answer = std::get_if<option_answer>(&parsed);
            ASSERT_NE(answer, nullptr) << args[0] << " " << args[1];
            EXPECT_EQ(answer->exit_status, 1);
            // The space and bracket after the name tell the programs apart: "Pouzitie: prvosito ["
            // does not occur in a usage that begins with "Pouzitie: prvosito-mpi [".
            EXPECT_NE(answer->text.find("Pouzitie: " + std::string(program) + " [--fsync]"), std::string::npos);
        }
    }
}

// Each program's help names what its user must know (what sets 100 %, the
// files, every status, for prvosito-mpi how it is started and its shared
// folder), and nothing that only the other program does: prvosito-mpi
// once gave prvosito's example and promised its progress line.
TEST(PrvositoArguments, EachProgramsHelpIsItsOwn)
{
    struct help_case {
        std::string_view program;
        std::vector<std::string_view> named;
        std::vector<std::string_view> absent;
    };
    // The statuses are searched with their line break, indent and trailing space, because a bare
    // digit would also be found inside other numbers such as 100. Each must therefore open a line
    // of its own in the help.
    const std::vector<std::string_view> both = {
        "OMP_NUM_THREADS", "SLURM_CPUS_PER_TASK", "SLURM_CPUS_ON_NODE", "tmp.bin", "statistika_medzier.txt", "tmp.bin.<pid>.part",
        "\n  0 ", "\n  1 ", "\n  2 ", "\n  128+N ", "\n  3 ", "tmp.bin.<pid>.zurnal",
        "  --pokracuj  dokonci ho", "  --zahod     ho zmaze",
    };
    // Absent texts have to be narrow. The help of prvosito-mpi does mention "prvosito --pokracuj",
    // so the bare name cannot be ruled out, only the example with its indent and its 1e9.
    const std::vector<help_case> cases = {
        {"prvosito", {"prekresluje", "  prvosito 1e9 && prvosito-kontrola --pocet 1e9\n"},
         {"mpirun", "PRVOSITO_MPI_WRITES_AT_ONCE", "srun --mpi=pmix", "PRVOSITO_MPI_HINTS"}},
        {"prvosito-mpi", {"mpirun -np R prvosito-mpi", "--hostfile", "zdielany", "PRVOSITO_MPI_WRITES_AT_ONCE",
                          "nekresli", "srun --mpi=pmix prvosito-mpi", "--mpi=none", "PRVOSITO_MPI_HINTS=kluc=hodnota",
                          "striping_factor", "PRVOSITO_MPI_HINTS_REPORT=1",
                          "\n          prvosito-mpi [--fsync] --pokracuj | --zahod\n",
                          "mpirun -np R prvosito-mpi --pokracuj", "R a vlakna smu byt ine",
                          "prvosito --pokracuj dokonci beh\n              prvosito-mpi a naopak"},
         {"  prvosito 1e9", "prekresluje"}},
    };
    for (const help_case& c : cases) {
        const std::vector<std::string_view> args = {"--help"};
        const std::string help = std::get<option_answer>(parse_prvosito_arguments(args, c.program)).text;
        EXPECT_TRUE(help.starts_with("Pouzitie: " + std::string(c.program) + " [--fsync]")) << help;
        // A fresh copy for each program, so that one program's own texts are not demanded of the
        // next.
        std::vector<std::string_view> named = both;
        named.insert(named.end(), c.named.begin(), c.named.end());
        for (const std::string_view text : named) EXPECT_NE(help.find(text), std::string::npos) << c.program << ": " << text;
        for (const std::string_view text : c.absent) EXPECT_EQ(help.find(text), std::string::npos) << c.program << ": " << text;
    }
}

// Every number reads as its digits say, never through a rounded double:
// e9 is nine zeros, a fraction must vanish under the exponent, and the
// bound is int64's, exactly.
TEST(WholeNumber, IsExactOrRefused)
{
    using kind = whole_number::kind;
    // For a refused spelling the value is a filler 0 that is not compared.
    struct number_case {
        const char* text;
        kind status;
        std::int64_t value;
    };
    // The digits are judged after the exponent has moved the point: 1200e-2 is 12, 12345e-2 is
    // 123.45 and not whole, and 92233720368547758070e-1 fits although its written digits do not.
    // 1.0000000000000001e16 is an odd number above 2^53, which a double cannot hold, and one more
    // zero leaves a tenth over. A point needs digits on both sides, a sign may stand only in the
    // exponent, and zero stays zero under any exponent listed.
    const std::vector<number_case> cases = {
        {"1", kind::value, 1},
        {"0", kind::value, 0},
        {"007", kind::value, 7},
        {"1000000000", kind::value, 1000000000},
        {"1e9", kind::value, 1000000000},
        {"1E9", kind::value, 1000000000},
        {"1e+9", kind::value, 1000000000},
        {"1e3", kind::value, 1000},
        {"2.5e9", kind::value, 2500000000},
        {"0.25e2", kind::value, 25},
        {"10.0", kind::value, 10},
        {"10.000", kind::value, 10},
        {"1.5e1", kind::value, 15},
        {"1.0e1", kind::value, 10},
        {"0.0", kind::value, 0},
        {"12345e-2", kind::not_whole, 0},
        {"1200e-2", kind::value, 12},
        {"1.0000000000000001e16", kind::value, 10000000000000001},
        {"1.00000000000000001e16", kind::not_whole, 0},
        {"9223372036854775807", kind::value, INT64_MAX},
        {"9.223372036854775807e18", kind::value, INT64_MAX},
        {"92233720368547758070e-1", kind::value, INT64_MAX},
        {"0009223372036854775807", kind::value, INT64_MAX},
        {"9223372036854775808", kind::too_large, 0},
        {"9.223372036854775808e18", kind::too_large, 0},
        {"1e19", kind::too_large, 0},
        {"99999999999999999999", kind::too_large, 0},
        {"1e300", kind::too_large, 0},
        {"1e99999999999999999999", kind::too_large, 0},
        {"1e-300", kind::not_whole, 0},
        {"1e-1", kind::not_whole, 0},
        {"0e300", kind::value, 0},
        {"1.5", kind::not_whole, 0},
        {"1.", kind::not_whole, 0},
        {".5", kind::not_whole, 0},
        {".5e1", kind::not_whole, 0},
        {"1.e1", kind::not_whole, 0},
        {"1..0", kind::not_whole, 0},
        {"1e", kind::not_whole, 0},
        {"1e+", kind::not_whole, 0},
        {"1e1.0", kind::not_whole, 0},
        {"e9", kind::not_whole, 0},
        {"1e9e9", kind::not_whole, 0},
        {"-1", kind::not_whole, 0},
        {"+1", kind::not_whole, 0},
        {"+-1", kind::not_whole, 0},
        {"-0", kind::not_whole, 0},
        {" 10", kind::not_whole, 0},
        {"10 ", kind::not_whole, 0},
        {"1_000", kind::not_whole, 0},
        {"0x10", kind::not_whole, 0},
        {"", kind::not_whole, 0},
    };
    for (const number_case& c : cases) {
        // The status is checked for every row, so a number past int64 must be told apart from a
        // spelling that is no whole number: 1e19 is too_large, 1e-1 is not_whole.
        const whole_number read = read_whole_number(c.text);
        EXPECT_EQ(read.status, c.status) << "'" << c.text << "'";
        if (c.status == kind::value) {
            EXPECT_EQ(read.value, c.value) << "'" << c.text << "'";
        }
    }
}

// Every number of the checker reads the same way, each within its own
// range: the same spellings give the same values whichever option takes them.
TEST(CheckerArguments, ReadEveryNumberTheSameWay)
{
    struct spelling_case {
        const char* text;
        std::int64_t value;
    };
    // All values are at least 1, because --nth and --pocet refuse 0 and the range below starts at
    // 1; 100e-2 makes it the single entry 1 to 1.
    const std::vector<spelling_case> cases = {
        {"1000", 1000}, {"1e3", 1000}, {"10.0", 10}, {"1.5e1", 15}, {"2.5E+2", 250}, {"100e-2", 1},
    };
    for (const spelling_case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::get<check_file>(parse({"--pocet", c.text})).expected_count, c.value);
        EXPECT_EQ(std::get<print_nth>(parse({"--nth", c.text})).index, c.value);
        const print_range range = std::get<print_range>(parse({"--range", "1", c.text}));
        EXPECT_EQ(range.last, c.value);
        // The same text serves as both ends, so the pair is in order whatever its value.
        EXPECT_EQ(std::get<print_between>(parse({"--medzi", c.text, c.text})).low, c.value);
        EXPECT_EQ(std::get<count_up_to>(parse({"--pi", c.text})).value, c.value);
    }
    EXPECT_EQ(std::get<print_nth>(parse({"--nth", "9.223372036854775807e18"})).index, INT64_MAX);
    // Zero has its own line because --pi takes it and the options that count from 1 do not.
    EXPECT_EQ(std::get<count_up_to>(parse({"--pi", "0e5"})).value, 0);
    // A count of 8-byte values stops where their bytes would leave int64.
    EXPECT_EQ(std::get<check_file>(parse({"--pocet", "1152921504606846975"})).expected_count, INT64_MAX / 8);
}

// A job on the command line: N and an optional share, --fsync anywhere.
TEST(PrvositoArguments, NumbersAskForAJob)
{
    const auto options = [](std::vector<std::string_view> args) {
        return std::get<run_options>(parse_prvosito_arguments(args));
    };
    EXPECT_FALSE(options({}).job);
    EXPECT_FALSE(options({"--fsync"}).job);
    const run_options plain = options({"1e9"});
    // The job is an optional, so its presence is asserted before its fields are read. A missing
    // share means 100 percent.
    ASSERT_TRUE(plain.job);
    EXPECT_EQ(plain.job->target_count, 1000000000);
    EXPECT_EQ(plain.job->cpu_percent, 100);
    EXPECT_FALSE(plain.durable);
    // The option between the numbers must not break their pairing: 10 is still the count and 7 the
    // share.
    const run_options durable = options({"10", "--fsync", "7"});
    ASSERT_TRUE(durable.job);
    EXPECT_EQ(durable.job->target_count, 10);
    EXPECT_EQ(durable.job->cpu_percent, 7);
    EXPECT_TRUE(durable.durable);
}

TEST(CheckerArguments, RefuseAnythingElseWithTheUsage)
{
    // Many rows sit one step from an accepted list: range 5 to 4 against 7 to 7, or a second file
    // after the first. 0.0 reads as a whole number but is no index, and "1e3 " fails on its last
    // space. The row with one empty string is an empty file name, unlike an empty list, which asks
    // for the default check.
    const std::vector<std::vector<std::string_view>> refused = {
        {"--nth"},           {"--nth", "0"},         {"--nth", "-3"},      {"--nth", "+3"},
        {"--nth", " 3"},     {"--nth", "3x"},        {"--nth", "1.5"},     {"--nth", "9223372036854775808"},
        {"--range", "5"},    {"--range", "5", "4"},  {"--range", "1", ""}, {"--range", "a", "b"},
        {"--bogus"},         {"-"},                  {"a.bin", "b.bin"},   {"--nth", "1", "a.bin", "b.bin"},
        {"--nth", "1", "--range"}, {"--help", "x"}, {"x", "--help"},      {""},
        {"--medzi"},         {"--medzi", "5"},       {"--medzi", "9", "3"}, {"--medzi", "-1", "3"},
        {"--medzi", "1", "9223372036854775808"},     {"--pi"},              {"--pi", "x"},
        {"--pi", "-5"},      {"--pi", "5", "a", "b"}, {"--medzery", "--graf"}, {"--medzery", "--graf", ""},
        {"--medzery", "a", "b"}, {"--medzery", "--bogus"}, {"-h", "x"},     {"--graf", "g.svg"},
        {"--pocet"},         {"--pocet", "0"},       {"--pocet", "1.5"},   {"--pocet", "x"},
        {"--pocet", "-3"},   {"--pocet", "1e30"},    {"--pocet", "5", "a", "b"},
        {"--rekordy", "a", "b"}, {"--rekordy", ""},  {"--rekordy", "--bogus"}, {"--prve-vyskyty", "-x"},
        {"--prve-vyskyty", "a", "b"}, {"--rekordy", "--prve-vyskyty"},
        {"--pocet", "1152921504606846976"},          {"--nth", "1e-1"},     {"--nth", "0.0"},
        {"--range", "1e", "5"}, {"--medzi", "1", "9.3e18"}, {"--pi", "+-1"},  {"--pi", ""},
        {"--nth", "1e3 "},
    };
    for (const auto& args : refused) {
        const checker_command command = parse(args);
        const auto* answer = std::get_if<option_answer>(&command);
        // The guard keeps the message from reading args[0] of an empty list, should a row ever be
        // one.
        ASSERT_NE(answer, nullptr) << (args.empty() ? "" : args[0]) << " ...";
        EXPECT_EQ(answer->exit_status, 1);
        EXPECT_TRUE(answer->to_stderr);
        // Searching backwards from position 0 can match only at the very start, so the error has
        // to come first; the usage may follow anywhere after it.
        EXPECT_EQ(answer->text.rfind("Chyba: ", 0), 0u) << answer->text;
        EXPECT_NE(answer->text.find("Pouzitie: prvosito-kontrola"), std::string::npos) << answer->text;
    }
}

}  // namespace
}  // namespace prvosito
