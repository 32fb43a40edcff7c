// End-to-end runs of prvosito-kontrola, and the command-line conventions of
// both programs. Each test starts the real checker in a fresh folder and
// compares its console bytes and exit status. Prime files are built from
// primes found by trial division in the test, then damaged on purpose; what
// the checker must say about each is worked out from the true primes (or
// from published n-th primes), never from the checker's own output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "known_primes.hpp"
#include "prime_file_check.hpp"
#include "checker_support.hpp"
#include "e2e_support.hpp"
#include "program_runner.hpp"

namespace prvosito_test {
namespace {

namespace fs = std::filesystem;

// Serves twice: as the thread count given to the started checker, and in border() to find where
// each thread's run begins. The two must agree, or the damages meant for the edge of a run would
// land somewhere inside one and test nothing special.
constexpr int CHECK_THREADS = 4;
// Several expected texts spell out what follows from this count: 100000 as an index or a number of
// values, 1299709 as the last prime, 799997 as the size of a cut file. A new count needs new
// literals there too.
constexpr std::size_t FILE_PRIMES = 100'000;  // the 100000th prime is 1299709

// Shares its name with the namespace prvosito. Both can be used here, because a name in front of
// :: is looked up among namespaces, types and templates, never among variables.
const fs::path prvosito = PRVOSITO_BINARY;
// Compared only as the start of the help text or as a part of the error text, so the rest of the
// checker's usage can change without touching these tests.
const std::string checker_usage_start = "Pouzitie: prvosito-kontrola [SUBOR]\n";
// Compared in full where an unknown argument is refused, so a new option in the program's usage
// has to be added here as well.
const std::string prvosito_usage =
    "Pouzitie: prvosito [--fsync] [POCET [PERCENTO]]\n"
    "          prvosito [--fsync] --pokracuj | --zahod\n"
    "          prvosito -h | --help | --version\n";

// Gives the run a fixed number of threads, which the rows about a thread's run rest on. The two
// variables without a value matter because a thread limit or dynamic adjustment inherited from the
// caller's environment could leave the checker with fewer than four threads.
env_overrides check_threads()
{
    return {{"OMP_NUM_THREADS", std::to_string(CHECK_THREADS)}, {"OMP_THREAD_LIMIT", std::nullopt},
            {"OMP_DYNAMIC", std::nullopt}};
}

// Computed on the first call and shared by the tests of this process, since finding the primes is
// the slow part. The reference stays valid to the end of the process.
const std::vector<std::int64_t>& true_primes()
{
    // The ten extra primes are room for files that grew by an insertion: 100001 values are
    // compared with primes[100000], one past the first FILE_PRIMES.
    static const std::vector<std::int64_t> primes = known_primes::first_primes(FILE_PRIMES + 10);
    return primes;
}

// Returns a copy, so a test can damage its values without spoiling the shared true primes. `count`
// may be at most FILE_PRIMES + 10; more would run past the end of the vector.
std::vector<std::int64_t> first_primes(std::size_t count)
{
    return {true_primes().begin(), true_primes().begin() + static_cast<std::ptrdiff_t>(count)};
}

// The count stands in three places, the last time as the 1-based index of the last prime. `path`
// must be spelled as the checker was given it: the report for primes.bin names primes.bin.
std::string valid_report(const std::string& path, std::int64_t count, std::int64_t last)
{
    return "Subor " + path + " je platny: prvych " + std::to_string(count) + " prvocisiel.\n" +
           "Presny pocet prvocisiel: " + std::to_string(count) + "\n" + "Posledne prvocislo (index " +
           std::to_string(count) + "): " + std::to_string(last) + "\n";
}

// Names tmp.bin always, so a test that checks a file of another name builds its own text. `index`
// counts from 1.
std::string wrong_report(std::int64_t index, std::int64_t found, std::int64_t expected)
{
    return "Subor tmp.bin je neplatny.\nPrvy chybny zaznam (index " + std::to_string(index) +
           "): " + std::to_string(found) + ", ocakavane " + std::to_string(expected) + "\n";
}

// The report a correct checker gives for `values`: its first entry that is
// not the true prime in that place.
std::string expected_report(const std::vector<std::int64_t>& values)
{
    // Needs at least one value, for back() below, and no more values than there are true primes.
    const auto& primes = true_primes();
    // Only the first difference counts. With the prime at v[60'000] dropped, every later value is
    // out of place too, but the report names index 60001, the prime now found there and the one
    // that was dropped.
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (values[k] != primes[k]) return wrong_report(static_cast<std::int64_t>(k) + 1, values[k], primes[k]);
    }
    // Reached when the values are the first primes without a gap, however many there are; a file
    // that merely ends early is therefore valid, with its own smaller count.
    return valid_report("tmp.bin", static_cast<std::int64_t>(values.size()), values.back());
}

// The first value of run `run` of the checker's runs over `count` values.
std::size_t border(std::size_t count, int run)
{
    // Asks the program's own splitting function instead of repeating its arithmetic, so the
    // damaged places follow the borders if the split changes. Being shared with the program, it
    // only chooses where to do damage; the expected verdict comes from the true primes.
    return static_cast<std::size_t>(prvosito::split_into_runs(static_cast<std::int64_t>(count), CHECK_THREADS, run).first);
}

// Iterator offsets are signed while the indices here are not; the conversion is spelled out once
// for the rows of the table below.
std::ptrdiff_t at(std::size_t index)
{
    return static_cast<std::ptrdiff_t>(index);
}

// Inserts `value` where it belongs in ascending order.
void insert_in_place(std::vector<std::int64_t>& values, std::int64_t value)
{
    // lower_bound finds the first value not less than the new one, so 561 goes between 557 and
    // 563. It becomes entry 103, where the report must expect 563, and everything after it moves
    // up by one.
    values.insert(std::lower_bound(values.begin(), values.end(), value), value);
}

// One way to spoil a list of primes. `name` appears only in failure messages; the expected report
// is worked out from the changed values, so a row needs no expected text of its own.
struct damage {
    const char* name;
    // Changes the values in place and may change how many there are, by one at most in these rows.
    std::function<void(std::vector<std::int64_t>&)> apply;
};

// The undamaged row catches a checker that refuses everything. Indices are 0-based, so v[12],
// which is 41, becomes -41 at index 13 of the report. Rows that drop a value at a run's edge ask
// for the border of size() - 1 values, because that is the size the checker will split. The row
// with INT64_MAX keeps the size and spoils the value just before run 3.
const std::vector<damage> damages = {
    {"none", [](auto&) {}},
    {"a value one too large", [](auto& v) { v[54'321] += 1; }},
    {"the last value one too small", [](auto& v) { v.back() -= 1; }},
    {"a prime dropped in the middle", [](auto& v) { v.erase(v.begin() + 60'000); }},
    {"the first prime of a thread's run dropped", [](auto& v) { v.erase(v.begin() + at(border(v.size() - 1, 2))); }},
    {"the last prime of a thread's run dropped", [](auto& v) { v.erase(v.begin() + at(border(v.size() - 1, 1) - 1)); }},
    {"a prime repeated", [](auto& v) { v.insert(v.begin() + 777, v[777]); }},
    {"two primes swapped", [](auto& v) { std::swap(v[31'000], v[31'001]); }},
    {"the Carmichael number 561 inserted", [](auto& v) { insert_in_place(v, 561); }},
    {"the Carmichael number 41041 inserted", [](auto& v) { insert_in_place(v, 41041); }},
    {"a file that starts at 3", [](auto& v) { v.erase(v.begin()); }},
    {"an absurd value where a thread's run starts from", [](auto& v) { v[border(v.size(), 3) - 1] = INT64_MAX; }},
    {"a negative value", [](auto& v) { v[12] = -v[12]; }},
};

// Takes each damage through the same path: fresh copy of the primes, change, file, checker, then
// exit status, report and empty standard error. Invalid content is a verdict, so it belongs on
// standard output.
TEST(CheckerVerdict, FindsTheFirstWrongEntryOfDamagedFiles)
{
    for (const damage& d : damages) {
        temp_folder folder;
        std::vector<std::int64_t> values = first_primes(FILE_PRIMES);
        d.apply(values);
        write_file(folder.path() / "tmp.bin", encode_int64_le(values));
        const run_result result = run_command(folder.path(), checker, {}, check_threads());
        // Validity is decided from the values, not from the row's name: they must equal as many of
        // the true primes. An insertion asks for 100001 primes here, which the spare ones in
        // true_primes() allow.
        const bool valid = values == first_primes(values.size());
        EXPECT_EQ(result.exit_code, valid ? EXIT_VALID : EXIT_INVALID) << d.name << ": " << describe_end(result);
        EXPECT_EQ(result.out, expected_report(values)) << d.name;
        EXPECT_EQ(result.err, "") << d.name;
    }
}

// Separates two outcomes: a file that was read and is wrong gets a report on standard output and
// EXIT_INVALID, while one that could not be opened or read gets an error line, no report and
// EXIT_UNREADABLE.
TEST(CheckerVerdict, TellsInvalidFilesFromUnreadableOnes)
{
    struct row {
        const char* name;
        // Puts something at the given path, or nothing at all for the missing file.
        std::function<void(const fs::path&)> make;
        int status;
        std::string out, err;
    };
    // 8 * 100000 - 3 = 799997 bytes hold 99999 whole values and 5 bytes of the next, which is why
    // the report names index 100000 as the incomplete one.
    const std::string cut_report =
        "Subor tmp.bin je neplatny: ma 799997 bajtov, co nie je nasobok 8 (hodnota s indexom 100000 je neuplna).\n";
    // The folder and the missing file fail at different steps, so their messages differ: Linux
    // lets a folder be opened for reading and refuses the read itself, while a missing file
    // already fails at the open.
    const std::vector<row> rows = {
        {"cut in the middle of the last value",
         [](const fs::path& file) { write_file(file, encode_int64_le(first_primes(FILE_PRIMES)).substr(0, 8 * FILE_PRIMES - 3)); },
         EXIT_INVALID, cut_report, ""},
        {"empty", [](const fs::path& file) { write_file(file, ""); }, EXIT_INVALID,
         "Subor tmp.bin je neplatny: je prazdny.\n", ""},
        {"a folder", [](const fs::path& file) { fs::create_directory(file); }, EXIT_UNREADABLE, "",
         "Chyba: nepodarilo sa citat subor tmp.bin: Is a directory\n"},
        {"missing", [](const fs::path&) {}, EXIT_UNREADABLE, "",
         "Chyba: nepodarilo sa otvorit subor tmp.bin: No such file or directory\n"},
    };
    for (const row& r : rows) {
        // The rows all use the same path, one of them as a folder, so each needs a folder of its
        // own.
        temp_folder folder;
        r.make(folder.path() / "tmp.bin");
        const run_result result = run_command(folder.path(), checker, {}, check_threads());
        EXPECT_EQ(result.exit_code, r.status) << r.name << ": " << describe_end(result);
        EXPECT_EQ(result.out, r.out) << r.name;
        EXPECT_EQ(result.err, r.err) << r.name;
    }
}

// Joins the two programs: the sieve writes the file, taking the count and the percentage from
// standard input, and the checker must find it valid.
TEST(CheckerVerdict, ConfirmsAFileWrittenByARealRun)
{
    temp_folder folder;
    const run_result run = run_program(folder.path(), "100000\n100\n\n", check_threads());
    // Stops the test here, since without a successful run there may be no file to rename and
    // check.
    ASSERT_EQ(run.exit_code, 0) << describe_end(run);
    // After the rename there is no tmp.bin left, so a checker that ignored its argument and took
    // the default name would fail here.
    fs::rename(folder.path() / "tmp.bin", folder.path() / "primes.bin");  // a path given on the command line
    const run_result result = run_command(folder.path(), checker, {"primes.bin"}, check_threads());
    EXPECT_EQ(result.exit_code, EXIT_VALID) << describe_end(result);
    EXPECT_EQ(result.out, valid_report("primes.bin", 100000, 1299709));
    EXPECT_EQ(result.err, "");
}

// A file of `count` values that holds `value` as its last one and zeros
// (holes that take no disk) before it: enough for --nth, which reads one value.
void write_sparse_file(const fs::path& path, std::int64_t count, std::int64_t value)
{
    // O_TRUNC empties a file left by an earlier call, so old values can't show up where zeros are
    // expected. The function returns void because the ASSERT_ macros return from it without a
    // value.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // It starts with 2, as a prime file does: a look-up refuses any other start.
    const std::string first = encode_int64_le({2});
    const std::string bytes = encode_int64_le({value});
    // Stretches the file to its full size first; the bytes never written read back as zeros. For a
    // count of 1000000 that is 8000000 bytes, with the last value at offset 7999992.
    ASSERT_EQ(::ftruncate(fd, 8 * count), 0);
    // Written before the last value, so that in a file of one value the value asked for would win
    // over the leading 2.
    ASSERT_EQ(::pwrite(fd, first.data(), first.size(), 0), 8);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 8 * (count - 1)), 8);
    ::close(fd);
}

// Small n are looked up in a real prime file. For larger ones a real file would need every prime
// up to the n-th, so a sparse file with the published prime in its last place stands in.
TEST(CheckerRandomAccess, NthGivesPublishedNthPrimes)
{
    temp_folder folder;
    write_file(folder.path() / "tmp.bin", encode_int64_le(first_primes(FILE_PRIMES)));
    for (const auto& known : known_primes::nth_primes) {
        std::vector<std::string> args = {"--nth", std::to_string(known.n)};
        // Up to FILE_PRIMES no file is named and the checker reads tmp.bin by default; above it
        // the sparse file, rewritten for each n, is added as the last argument.
        if (known.n > static_cast<std::int64_t>(FILE_PRIMES)) {
            write_sparse_file(folder.path() / "sparse.bin", known.n, known.prime);
            args.push_back("sparse.bin");
        }
        const run_result result = run_command(folder.path(), checker, args);
        EXPECT_EQ(result.exit_code, EXIT_VALID) << known.n << ": " << describe_end(result);
        EXPECT_EQ(result.out, std::to_string(known.prime) + "\n") << known.n;
        EXPECT_EQ(result.err, "");
    }
}

// A look-up that the file answers whole: its lines and nothing else.
struct answered_look_up {
    // Needs at least two entries, because the failure messages print args[0] and args[1].
    std::vector<std::string> args;
    std::string out;
};

// Shared by the tests whose look-ups must succeed: status EXIT_VALID, exactly the given lines, and
// nothing on standard error.
void expect_answers(const fs::path& folder, const std::vector<answered_look_up>& rows)
{
    for (const answered_look_up& r : rows) {
        const run_result result = run_command(folder, checker, r.args);
        EXPECT_EQ(result.exit_code, EXIT_VALID) << r.args[0] << " " << r.args[1] << ": " << describe_end(result);
        EXPECT_EQ(result.out, r.out) << r.args[0] << " " << r.args[1];
        EXPECT_EQ(result.err, "") << r.args[0] << " " << r.args[1];
    }
}

TEST(CheckerRandomAccess, RangeWritesDecimalLines)
{
    temp_folder folder;
    write_file(folder.path() / "tmp.bin", encode_int64_le(first_primes(FILE_PRIMES)));
    // The rows cover both ends of the file and a range of one value. Indices start at 1 and both
    // ends belong to the range, so 99998 to 100000 gives three lines.
    expect_answers(folder.path(), {
        {{"--range", "1", "10"}, "2\n3\n5\n7\n11\n13\n17\n19\n23\n29\n"},
        {{"--range", "99998", "100000", "tmp.bin"},
         std::to_string(true_primes()[99'997]) + "\n" + std::to_string(true_primes()[99'998]) + "\n1299709\n"},
        {{"--range", "1000", "1000"}, "7919\n"},
    });
    // The whole file as text, the way it would go into another tool.
    const run_result all = run_command(folder.path(), checker, {"--range", "1", "100000"});
    // Built from the test's own primes, one per line with a line end after the last one too.
    std::string lines;
    for (const std::int64_t p : first_primes(FILE_PRIMES)) lines += std::to_string(p) + "\n";
    EXPECT_EQ(all.exit_code, EXIT_VALID);
    // Compares inside EXPECT_TRUE, since EXPECT_EQ would print both texts, a hundred thousand
    // lines each, when they differ.
    EXPECT_TRUE(all.out == lines) << "the range of the whole file differs";
}

// Past the file's end, --range prints what the file holds of the range and
// says on standard error that the rest is not there, with status 1, as the
// look-ups by value do; --nth has nothing to print and is refused.
TEST(CheckerRandomAccess, PastTheEndPrintsWhatTheFileHolds)
{
    // tmp.bin is 800003 bytes long here: 100000 whole values and a rest of three bytes. The
    // look-ups must count the whole values only, while the full check would call such a file
    // invalid.
    temp_folder folder;
    write_file(folder.path() / "tmp.bin", encode_int64_le(first_primes(FILE_PRIMES)) + "abc");  // a partial value is no value
    write_file(folder.path() / "empty.bin", "");
    const std::string last_two = std::to_string(true_primes()[99'998]) + "\n1299709\n";
    // The index is passed as text, so that it appears in the note exactly as it was asked for.
    const auto past = [](const std::string& index) {
        return "Pozor: index " + index + " je za poslednou hodnotou suboru tmp.bin (index 100000); co je za nou, "
                                         "subor nevie.\n";
    };
    struct row {
        std::vector<std::string> args;
        std::string out, err;
    };
    // The note names the upper end that was asked for, not the first index missing: 100001 to
    // 100002 gives a note about 100002. The row with the largest 64-bit number would catch an end
    // that overflows when one is added or when it is multiplied by 8. An empty file has no last
    // value to name and gets a note of its own.
    const std::vector<row> rows = {
        {{"--range", "99999", "100001"}, last_two, past("100001")},
        {{"--range", "99999", "9223372036854775807"}, last_two, past("9223372036854775807")},
        {{"--range", "100001", "100002"}, "", past("100002")},
        {{"--range", "1", "3", "empty.bin"}, "", "Pozor: subor empty.bin nema ziadne hodnoty.\n"},
        {{"--nth", "100001"}, "", "Chyba: subor tmp.bin ma len 100000 hodnot, index 100001 v nom nie je.\n"},
    };
    for (const row& r : rows) {
        const std::string what = r.args[0] + " ... " + r.args.back();
        const run_result result = run_command(folder.path(), checker, r.args);
        // Both the notes and the refusal of --nth end with the same status; only the text tells a
        // partial answer from none.
        EXPECT_EQ(result.exit_code, EXIT_INVALID) << what << ": " << describe_end(result);
        EXPECT_EQ(result.out, r.out) << what;
        EXPECT_EQ(result.err, r.err) << what;
    }
}

// Every number of a look-up reads the same way: digits, or a decimal or
// e-notation spelling of a whole number; pi(100) = 25 and the 1000th
// prime 7919 are known.
TEST(CheckerRandomAccess, ReadsEveryNumberTheSameWay)
{
    temp_folder folder;
    write_file(folder.path() / "tmp.bin", encode_int64_le(first_primes(FILE_PRIMES)));
    // The same spelling means an index in one option and a value in another: 1.0e1 ends --range at
    // the tenth prime, 29, but starts --medzi at the number 10, whose first prime is 11.
    expect_answers(folder.path(), {
        {{"--nth", "1e3"}, "7919\n"},
        {{"--nth", "1.0e3"}, "7919\n"},
        {{"--nth", "1000.0"}, "7919\n"},
        {{"--range", "1e0", "1.0e1"}, "2\n3\n5\n7\n11\n13\n17\n19\n23\n29\n"},
        {{"--medzi", "1.0e1", "2e1"}, "11\n13\n17\n19\n"},
        {{"--pi", "1e2"}, "25\n"},
        {{"--pi", "100.0"}, "25\n"},
    });
}

// Through /bin/sh, so that the checker's output goes where a shell sends it.
run_result run_shell(const fs::path& folder, const std::string& script)
{
    // With sh -c, the word after the script becomes $0 and the next one $1. Scripts therefore call
    // the checker as "$1", in quotes, which keeps a path with spaces in one piece. The exit code
    // is that of the script, not of the checker.
    return run_command(folder, "/bin/sh", {"-c", script, "sh", checker.string()});
}

// Covers a reader that leaves early. The whole range is about 710 KB of text, far more than the 64
// KiB a Linux pipe holds by default, so the checker is still writing when head has its two lines
// and ends.
TEST(CheckerRandomAccess, StopsQuietlyWhenThePipeCloses)
{
    temp_folder folder;
    write_file(folder.path() / "tmp.bin", encode_int64_le(first_primes(FILE_PRIMES)));
    // The status is echoed to standard error because standard output is the pipe that has just
    // closed. The exit code of the pipeline is that of head, its last command, hence the 0
    // expected below.
    const run_result result = run_shell(folder.path(), R"({ "$1" --range 1 100000; echo "status $?" >&2; } | head -n 2)");
    EXPECT_EQ(result.exit_code, 0) << describe_end(result);
    EXPECT_EQ(result.out, "2\n3\n");
    // Nothing but the echoed line may appear, so the checker ends with status 2 and no error
    // message of its own.
    EXPECT_EQ(result.err, "status 2\n");
}

// /dev/full accepts the open and fails each write with "No space left on device". The ten lines
// are only 26 bytes, so a program that buffers its output may learn of the failure only when it
// flushes at the end.
TEST(CheckerRandomAccess, ReportsAnOutputThatCannotBeWritten)
{
    temp_folder folder;
    write_file(folder.path() / "tmp.bin", encode_int64_le(first_primes(10)));
    const run_result result = run_shell(folder.path(), R"("$1" --range 1 10 > /dev/full)");
    EXPECT_EQ(result.exit_code, EXIT_UNREADABLE) << describe_end(result);
    EXPECT_EQ(result.err, "Chyba: nepodarilo sa zapisat na standardny vystup: No space left on device\n");
}

// --- Look-ups by value ------------------------------------------------------------------------

// The true primes in [low, high], as decimal lines.
std::string true_primes_between(std::int64_t low, std::int64_t high)
{
    std::string lines;
    // Goes through all of the file's primes and keeps those in the interval, both ends included.
    // Nothing above 1299709 can come out, which is also all that a file of FILE_PRIMES values can
    // answer.
    for (const std::int64_t p : first_primes(FILE_PRIMES)) {
        if (p >= low && p <= high) lines += std::to_string(p) + "\n";
    }
    return lines;
}

// Fixed to a tmp.bin of FILE_PRIMES values; `value` is the upper end that was asked for.
std::string beyond_note(std::int64_t value)
{
    return "Pozor: " + std::to_string(value) + " je za poslednym prvocislom suboru tmp.bin (1299709); co je nad nim, "
                                               "subor nevie.\n";
}

// Asks first for values the file covers, then for values beyond its last prime, where the count is
// still printed but the status changes and a note follows.
TEST(CheckerLookUps, PiCountsThePrimesUpToAValue)
{
    temp_folder folder;
    write_file(folder.path() / "tmp.bin", encode_int64_le(first_primes(FILE_PRIMES)));
    struct row {
        std::int64_t x, count;  // published prime counts pi(x)
    };
    // 0 and 1 lie below the first prime and count nothing; 2, 7919 and 1299709 are primes
    // themselves and must be included in their own count.
    for (const row r : {row{0, 0}, row{1, 0}, row{2, 1}, row{10, 4}, row{100, 25}, row{1000, 168}, row{7919, 1000},
                        row{10'000, 1229}, row{100'000, 9592}, row{1'000'000, 78498}, row{1'299'709, 100'000}}) {
        const run_result result = run_command(folder.path(), checker, {"--pi", std::to_string(r.x)});
        EXPECT_EQ(result.exit_code, EXIT_VALID) << r.x << ": " << describe_end(result);
        EXPECT_EQ(result.out, std::to_string(r.count) + "\n") << r.x;
        EXPECT_EQ(result.err, "") << r.x;
    }
    // Beyond the last prime the file knows only its own part, and says so.
    for (const std::int64_t x : {std::int64_t{1'299'710}, INT64_MAX}) {
        const run_result result = run_command(folder.path(), checker, {"--pi", std::to_string(x)});
        // 1299710 is just one above the last prime, and the file cannot show whether larger
        // numbers are prime. The count of 100000 is thus a lower bound, marked by the status;
        // INT64_MAX tests the same at the far end of the type.
        EXPECT_EQ(result.exit_code, EXIT_INVALID) << x << ": " << describe_end(result);
        EXPECT_EQ(result.out, "100000\n");
        EXPECT_EQ(result.err, beyond_note(x));
    }
}

// Covers intervals inside the file, with and without primes, then one that reaches past its end.
TEST(CheckerLookUps, BetweenPrintsThePrimesOfAClosedInterval)
{
    temp_folder folder;
    write_file(folder.path() / "tmp.bin", encode_int64_le(first_primes(FILE_PRIMES)));
    struct row {
        std::int64_t low, high;
    };
    // An interval without primes, such as 24 to 28, is a full answer: no lines, EXIT_VALID and no
    // note. 1299700 to 1299708 is the same case just under the last prime, where a search might
    // run off the end. From 541 to 7919 both ends are primes and must be printed.
    for (const row r : {row{0, 30}, row{2, 2}, row{24, 28}, row{541, 7919}, row{1'299'689, 1'299'709}, row{0, 1'299'709},
                        row{1'299'700, 1'299'708}}) {
        const run_result result =
            run_command(folder.path(), checker, {"--medzi", std::to_string(r.low), std::to_string(r.high)});
        EXPECT_EQ(result.exit_code, EXIT_VALID) << r.low << " " << r.high << ": " << describe_end(result);
        // As with the whole range above, a failed comparison must not print the whole file.
        EXPECT_TRUE(result.out == true_primes_between(r.low, r.high)) << r.low << " " << r.high;
        EXPECT_EQ(result.err, "") << r.low;
    }
    // Only the upper end lies beyond the last prime, so the part the file knows is printed and the
    // note names 1300000.
    const run_result beyond = run_command(folder.path(), checker, {"--medzi", "1299700", "1300000"});
    EXPECT_EQ(beyond.exit_code, EXIT_INVALID) << describe_end(beyond);
    EXPECT_EQ(beyond.out, "1299709\n");
    EXPECT_EQ(beyond.err, beyond_note(1'300'000));
}

// Runs each look-up twice, on an empty file and on a missing one. The first can be read and gives
// a note with EXIT_INVALID; the second cannot be opened and gives an error with EXIT_UNREADABLE.
TEST(CheckerLookUps, AnEmptyOrMissingFileIsNoAnswer)
{
    temp_folder folder;
    write_file(folder.path() / "empty.bin", "");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--pi", "5", "empty.bin"},
                                                 std::vector<std::string>{"--medzi", "1", "5", "empty.bin"}}) {
        const run_result result = run_command(folder.path(), checker, args);
        EXPECT_EQ(result.exit_code, EXIT_INVALID) << args[0] << ": " << describe_end(result);
        // A count of no values is still the number 0, while a list of no values has no line at
        // all.
        EXPECT_EQ(result.out, args[0] == "--pi" ? "0\n" : "");
        EXPECT_EQ(result.err, "Pozor: subor empty.bin nema ziadne hodnoty.\n");

        std::vector<std::string> missing = args;
        // Works because the file name is the last argument in both rows.
        missing.back() = "missing.bin";
        const run_result unreadable = run_command(folder.path(), checker, missing);
        EXPECT_EQ(unreadable.exit_code, EXIT_UNREADABLE) << args[0] << ": " << describe_end(unreadable);
        EXPECT_EQ(unreadable.err, "Chyba: nepodarilo sa otvorit subor missing.bin: No such file or directory\n");
    }
}

// Look-ups read a few values, and refuse what those show is no prime file:
// a statistics file, a file whose first value is not 2, and two values out
// of order on the way, each with its line and status 1. What a range had
// printed before the disorder stays printed. The check, with or without
// --pocet, refuses a statistics file in the same words, whether or not its
// size is a multiple of 8 bytes.
TEST(CheckerLookUps, RefuseWhatIsNoPrimeFile)
{
    // Prepares four files, each wrong in one way, so that every expected line can have only one
    // cause.
    temp_folder folder;
    std::vector<std::int64_t> swapped = first_primes(1000);
    std::swap(swapped[99], swapped[100]);  // the 100th prime, 541, after the 101st, 547
    write_file(folder.path() / "swapped.bin", encode_int64_le(swapped));
    std::vector<std::int64_t> four = first_primes(1000);
    four[0] = 4;
    write_file(folder.path() / "four.bin", encode_int64_le(four));
    // 49 bytes: a header line of 23 and 26 more, so the size is no multiple of 8. The refusal must
    // name the statistics file, not a value cut short.
    write_file(folder.path() / "stats.txt", "Medzera;Pocet_vyskytov\n2;35\n4;39\n6;43\n8;15\n10;16\n");
    // One digit less makes 48 bytes, the size of six values. Neither the size nor the count can
    // give this file away, only its header line.
    write_file(folder.path() / "stats48.txt", "Medzera;Pocet_vyskytov\n2;35\n4;39\n6;43\n8;15\n10;1\n");
    // The indices are places in the file after the swap: 547 now stands at 100 and 541 at 101.
    const std::string swap_line =
        "Chyba: subor swapped.bin nie je subor prvocisiel: hodnota s indexom 101 (541) nie je vacsia nez hodnota "
        "s indexom 100 (547).\n";
    const std::string stats_line =
        "Chyba: subor stats.txt nie je subor prvocisiel: je to statistika medzier (zacina riadkom "
        "Medzera;Pocet_vyskytov).\n";
    const std::string stats48_line =
        "Chyba: subor stats48.txt nie je subor prvocisiel: je to statistika medzier (zacina riadkom "
        "Medzera;Pocet_vyskytov).\n";
    const std::string four_line = "Chyba: subor four.bin nie je subor prvocisiel: prva hodnota je 4, nie 2.\n";
    struct refusal_case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    // --pocet 6 asks for exactly the number of values that 48 bytes would hold, so the header must
    // be noticed even when the count fits. --nth 7 reads a good value but is refused for the 4 at
    // the start. --nth 101 is refused because the value before it is larger. --range 98 to 103
    // prints 521, 523 and 547 and stops at the 541 after them.
    const std::vector<refusal_case> cases = {
        {{"--nth", "1", "stats.txt"}, "", stats_line},
        {{"--range", "1", "2", "stats.txt"}, "", stats_line},
        {{"--medzi", "0", "10", "stats.txt"}, "", stats_line},
        {{"--pi", "10", "stats.txt"}, "", stats_line},
        {{"stats.txt"}, "", stats_line},
        {{"stats48.txt"}, "", stats48_line},
        {{"--pocet", "5", "stats.txt"}, "", stats_line},
        {{"--pocet", "6", "stats48.txt"}, "", stats48_line},
        {{"--nth", "7", "four.bin"}, "", four_line},
        {{"--pi", "100", "four.bin"}, "", four_line},
        {{"--nth", "101", "swapped.bin"}, "", swap_line},
        {{"--range", "98", "103", "swapped.bin"}, "521\n523\n547\n", swap_line},
        {{"--medzi", "530", "560", "swapped.bin"}, "", swap_line},
    };
    for (const refusal_case& c : cases) {
        // Adds the option and the file name to the message of any check that fails in this round.
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const run_result result = run_command(folder.path(), checker, c.args);
        EXPECT_EQ(result.exit_code, EXIT_INVALID) << describe_end(result);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    // Values that the look-up does not read are not its to judge.
    const run_result elsewhere = run_command(folder.path(), checker, {"--nth", "50", "swapped.bin"});
    // Index 50 lies well before the swapped pair at 100 and 101, so its value, 229, is given
    // although the file is damaged further on.
    EXPECT_EQ(elsewhere.exit_code, EXIT_VALID) << describe_end(elsewhere);
    EXPECT_EQ(elsewhere.out, "229\n");
}

// --pocet N: valid only with exactly N primes; a file of another count is
// told how many values it has without a check, and a file of N values is
// checked as any.
TEST(CheckerVerdict, ConfirmsACountAskedFor)
{
    // Prepares files that differ from the wanted one in a single respect: count, one value, or the
    // last bytes.
    temp_folder folder;
    write_file(folder.path() / "tmp.bin", encode_int64_le(first_primes(1000)));
    write_file(folder.path() / "short.bin", encode_int64_le(first_primes(500)));
    std::vector<std::int64_t> damaged = first_primes(1000);
    // Offset 700 is index 701 in the report. The first 700 values stay right, so this must be the
    // first wrong entry.
    damaged[700] += 2;
    write_file(folder.path() / "damaged.bin", encode_int64_le(damaged));
    // 8 * 999 + 3 = 7995 bytes: 999 whole values and three bytes of the 1000th.
    write_file(folder.path() / "cut.bin", encode_int64_le(first_primes(1000)).substr(0, 8 * 999 + 3));
    struct count_case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // The count must match in both directions: 500 values are too few for 1000, and 1000 too many
    // for 999 even though all are right. cut.bin has a wrong count as well, but the report must be
    // about its incomplete value.
    const std::vector<count_case> cases = {
        {{"--pocet", "1000"}, EXIT_VALID, valid_report("tmp.bin", 1000, 7919)},
        {{"--pocet", "1e3"}, EXIT_VALID, valid_report("tmp.bin", 1000, 7919)},
        {{"--pocet", "1.0e3"}, EXIT_VALID, valid_report("tmp.bin", 1000, 7919)},
        {{"--pocet", "1000", "short.bin"}, EXIT_INVALID, "Subor short.bin je neplatny: ma 500 hodnot, nie pozadovanych 1000.\n"},
        {{"--pocet", "999"}, EXIT_INVALID, "Subor tmp.bin je neplatny: ma 1000 hodnot, nie pozadovanych 999.\n"},
        {{"--pocet", "1000", "damaged.bin"}, EXIT_INVALID,
         "Subor damaged.bin je neplatny.\nPrvy chybny zaznam (index 701): " + std::to_string(damaged[700]) +
             ", ocakavane " + std::to_string(true_primes()[700]) + "\n"},
        {{"--pocet", "1000", "cut.bin"}, EXIT_INVALID,
         "Subor cut.bin je neplatny: ma 7995 bajtov, co nie je nasobok 8 (hodnota s indexom 1000 je neuplna).\n"},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const run_result result = run_command(folder.path(), checker, c.args, check_threads());
        EXPECT_EQ(result.exit_code, c.status) << describe_end(result);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
}

// --- True gaps ---------------------------------------------------------------------------------

// The gap histogram of `values` in the statistics file's format, counted here.
std::string gap_lines(const std::vector<std::int64_t>& values)
{
    // The map keeps the gaps in ascending order, which is the order of the lines in the file.
    std::map<std::int64_t, std::int64_t> counts;
    for (std::size_t k = 1; k < values.size(); ++k) ++counts[values[k] - values[k - 1]];
    std::string text = "Medzera;Pocet_vyskytov\n";
    for (const auto& [gap, count] : counts) text += std::to_string(gap) + ";" + std::to_string(count) + "\n";
    return text;
}

// Whatever share of the processor wrote the file, and however many threads
// count, the gaps are those of the primes, gap 1 included.
TEST(CheckerGaps, AreTheGapsOfThePrimesWhateverWroteOrCountsThem)
{
    // Worked out once from the true primes, since neither the percentage nor the number of threads
    // may change the result.
    const std::string expected = gap_lines(first_primes(FILE_PRIMES));
    for (const int percent : {100, 10}) {
        temp_folder folder;
        const run_result run = run_program(folder.path(), "100000\n" + std::to_string(percent) + "\n\n", workers(15));
        ASSERT_EQ(run.exit_code, 0) << describe_end(run);
        // A gap between the last value of one thread's share and the first of the next must be
        // counted exactly once. One lost or counted twice at such a border would make the results
        // differ between 1, 4 and 15 threads.
        for (const int threads : {1, 4, 15}) {
            const run_result result = run_command(folder.path(), checker, {"--medzery"}, workers(threads));
            EXPECT_EQ(result.exit_code, EXIT_VALID) << percent << " %, " << threads << ": " << describe_end(result);
            EXPECT_EQ(result.out, expected) << percent << " %, " << threads << " threads";
            EXPECT_EQ(result.err, "");
        }
        // A statistics file reads back as it is.
        const run_result statistics = run_command(folder.path(), checker, {"--medzery", "statistika_medzier.txt"});
        EXPECT_EQ(statistics.exit_code, EXIT_VALID) << describe_end(statistics);
        // Compared with the file's own bytes, not with `expected`: this shows that the checker
        // passes the statistics through unchanged and says nothing of what they count.
        EXPECT_EQ(statistics.out, read_file_bytes(folder.path() / "statistika_medzier.txt"));
    }
}

// A file of values is known from a statistics file by the whole header line,
// not by its first 8 bytes, which a value can spell.
TEST(CheckerGaps, AFileOfValuesThatSpellsTheHeadersStartIsCounted)
{
    temp_folder folder;
    std::int64_t medzera = 0;
    // Puts the eight letters into the memory of a number. On a little-endian machine
    // encode_int64_le writes them back in the same order, so the file really begins with the
    // header's first eight bytes.
    std::memcpy(&medzera, "Medzera;", 8);
    // The steps are 2, 4 and 2, hence two gaps of 2 and one of 4. The first value is far from 2,
    // so the gaps are counted without the look-ups' demand that a file start with 2.
    write_file(folder.path() / "values.bin", encode_int64_le({medzera, medzera + 2, medzera + 6, medzera + 8}));
    const run_result result = run_command(folder.path(), checker, {"--medzery", "values.bin"});
    EXPECT_EQ(result.exit_code, EXIT_VALID) << describe_end(result);
    EXPECT_EQ(result.out, "Medzera;Pocet_vyskytov\n2;2\n4;1\n");
    EXPECT_EQ(result.err, "");
}

TEST(CheckerGaps, RefuseFilesThatDoNotRiseOrKeepNoFormat)
{
    temp_folder folder;
    std::vector<std::int64_t> values = first_primes(FILE_PRIMES);
    // Makes a gap of zero: equal neighbours already break the rule that each value is larger than
    // the one before. Offset 70'000 is index 70001 in the message.
    values[70'000] = values[69'999];
    write_file(folder.path() / "flat.bin", encode_int64_le(values));
    write_file(folder.path() / "empty.bin", "");
    struct row {
        std::string name, content;  // content for a statistics file; empty for the prime files above
        std::string err;
    };
    const std::string repeated = std::to_string(values[70'000]);
    const auto broken = [](const std::string& name, const std::string& line) {
        return "Chyba: subor " + name + " nie je statistika medzier (riadok " + line + ").\n";
    };
    // Statistics lines must end with a line end, rise in their gaps, and hold a count that is a
    // number above zero. The last row has 14 + 4 = 18 bytes, two whole values and two bytes, so it
    // is refused as a file of values whose third is incomplete.
    const std::vector<row> rows = {
        {"flat.bin", "", "Subor flat.bin nie je vzostupny: hodnota s indexom 70001 (" + repeated +
                             ") nie je vacsia nez predchadzajuca (" + repeated + ").\n"},
        {"empty.bin", "", "Subor empty.bin je neplatny: je prazdny.\n"},
        {"no_line_end.txt", "Medzera;Pocet_vyskytov\n2;5", broken("no_line_end.txt", "2")},
        {"falling.txt", "Medzera;Pocet_vyskytov\n4;5\n2;1\n", broken("falling.txt", "3")},
        {"zero_count.txt", "Medzera;Pocet_vyskytov\n2;0\n", broken("zero_count.txt", "2")},
        {"words.txt", "Medzera;Pocet_vyskytov\n2;many\n", broken("words.txt", "2")},
        // Only the whole header line makes a statistics file: this one is 18 bytes of values.
        {"other_header.txt", "Medzera;Pocet\n2;1\n",
         "Subor other_header.txt je neplatny: ma 18 bajtov, co nie je nasobok 8 (hodnota s indexom 3 je neuplna).\n"},
    };
    // Why a file has no gaps is never data: standard output stays empty.
    for (const row& r : rows) {
        // An empty `content` means that the file was already written above, and it must not be
        // overwritten here.
        if (!r.content.empty()) write_file(folder.path() / r.name, r.content);
        // Each file is tried with a chart and without one, and must be refused in the same words
        // both times.
        for (const bool chart : {true, false}) {
            std::vector<std::string> args = {"--medzery", r.name};
            // Inserted right behind --medzery, which gives --medzery --graf g.svg NAME and leaves
            // the file name last.
            if (chart) args.insert(args.begin() + 1, {"--graf", "g.svg"});
            const run_result result = run_command(folder.path(), checker, args);
            EXPECT_EQ(result.exit_code, EXIT_INVALID) << r.name << ": " << describe_end(result);
            EXPECT_EQ(result.out, "") << r.name;
            EXPECT_EQ(result.err, r.err) << r.name;
        }
    }
    // Checked once after all rows, since they all name the same chart: none of the refusals may
    // leave one behind.
    EXPECT_FALSE(fs::exists(folder.path() / "g.svg")) << "no chart of a refused file";

    // A chart never takes the place of the file it would draw.
    write_file(folder.path() / "tmp.bin", encode_int64_le(first_primes(10)));
    // The two paths name the same file in different spellings, so comparing them as text would not
    // be enough to notice it.
    const run_result over = run_command(folder.path(), checker, {"--medzery", "--graf", "./tmp.bin", "tmp.bin"});
    EXPECT_EQ(over.exit_code, EXIT_INVALID) << describe_end(over);
    EXPECT_EQ(over.err, "Chyba: graf ./tmp.bin by prepisal subor, z ktoreho sa kresli.\n");
    // The message alone would not prove that the file was spared; its bytes must be the ones
    // written before the run.
    EXPECT_EQ(read_file_bytes(folder.path() / "tmp.bin"), encode_int64_le(first_primes(10)));
}

// Every way a look-up or the gaps can fail or fall short: standard output
// holds only what the file answers (or nothing), and why it falls short is
// on standard error, so that `> answer.txt` captures data alone. The
// 998th to 1000th primes, 7901, 7907 and 7919, are known.
TEST(CheckerStreams, ErrorsGoToStandardErrorAndDataToStandardOutput)
{
    // Sets up one folder with a file for each kind of failure; the cases only read from it, so
    // they can share it.
    temp_folder folder;
    write_file(folder.path() / "tmp.bin", encode_int64_le(first_primes(1000)));
    write_file(folder.path() / "stats.txt", "Medzera;Pocet_vyskytov\n2;35\n");
    std::vector<std::int64_t> four = first_primes(100);
    four[0] = 4;
    write_file(folder.path() / "four.bin", encode_int64_le(four));
    // The second 5 is at index 4, the entry that the message has to name.
    write_file(folder.path() / "flat.bin", encode_int64_le({2, 3, 5, 5, 7}));
    // 3 * 8 + 2 = 26 bytes, so the fourth value is the incomplete one.
    write_file(folder.path() / "cut.bin", encode_int64_le({2, 3, 5}) + "ab");
    fs::create_directory(folder.path() / "dir");
    const std::string missing = "Chyba: nepodarilo sa otvorit subor missing.bin: No such file or directory\n";
    struct stream_case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // Partial answers, such as --range 999 to 1002, keep their lines on standard output and
    // explain the rest on standard error. Refusals leave standard output empty. The last row has
    // good data and fails only because the chart's folder does not exist; it counts as
    // EXIT_UNREADABLE, like a file that cannot be opened.
    const std::vector<stream_case> cases = {
        {{"--nth", "1001"}, EXIT_INVALID, "", "Chyba: subor tmp.bin ma len 1000 hodnot, index 1001 v nom nie je.\n"},
        {{"--nth", "1", "stats.txt"}, EXIT_INVALID, "",
         "Chyba: subor stats.txt nie je subor prvocisiel: je to statistika medzier (zacina riadkom "
         "Medzera;Pocet_vyskytov).\n"},
        {{"--nth", "1", "missing.bin"}, EXIT_UNREADABLE, "", missing},
        {{"--range", "1", "3", "dir"}, EXIT_UNREADABLE, "", "Chyba: nepodarilo sa citat subor dir: Is a directory\n"},
        {{"--range", "999", "1002"}, EXIT_INVALID, "7907\n7919\n",
         "Pozor: index 1002 je za poslednou hodnotou suboru tmp.bin (index 1000); co je za nou, subor nevie.\n"},
        {{"--medzi", "0", "10", "four.bin"}, EXIT_INVALID, "",
         "Chyba: subor four.bin nie je subor prvocisiel: prva hodnota je 4, nie 2.\n"},
        {{"--medzi", "7900", "8000"}, EXIT_INVALID, "7901\n7907\n7919\n",
         "Pozor: 8000 je za poslednym prvocislom suboru tmp.bin (7919); co je nad nim, subor nevie.\n"},
        {{"--pi", "8000"}, EXIT_INVALID, "1000\n",
         "Pozor: 8000 je za poslednym prvocislom suboru tmp.bin (7919); co je nad nim, subor nevie.\n"},
        {{"--medzery", "flat.bin"}, EXIT_INVALID, "",
         "Subor flat.bin nie je vzostupny: hodnota s indexom 4 (5) nie je vacsia nez predchadzajuca (5).\n"},
        {{"--medzery", "cut.bin"}, EXIT_INVALID, "",
         "Subor cut.bin je neplatny: ma 26 bajtov, co nie je nasobok 8 (hodnota s indexom 4 je neuplna).\n"},
        {{"--medzery", "missing.bin"}, EXIT_UNREADABLE, "", missing},
        {{"--medzery", "--graf", "none/g.svg"}, EXIT_UNREADABLE, "",
         "Chyba: nepodarilo sa vytvorit subor none/g.svg: No such file or directory\n"},
    };
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const run_result result = run_command(folder.path(), checker, c.args);
        EXPECT_EQ(result.exit_code, c.status) << describe_end(result);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    // As a shell sends it: the file of gaps holds nothing of the refusal.
    const run_result redirected = run_shell(folder.path(), R"("$1" --medzery flat.bin > gaps.txt; echo "status $?")");
    EXPECT_EQ(redirected.out, "status 1\n");
    EXPECT_NE(redirected.err.find("nie je vzostupny"), std::string::npos) << redirected.err;
    // The shell creates gaps.txt before the checker starts, so after a refusal it exists and must
    // be empty.
    EXPECT_EQ(read_file_bytes(folder.path() / "gaps.txt"), "");
}

// --- Command-line conventions of both programs ----------------------------------

TEST(CommandLine, HelpAndVersionAnswerAndEndWithZero)
{
    // Used as the working folder of all these runs, so that any file they write would be seen at
    // the end.
    temp_folder folder;
    struct row {
        fs::path program;
        std::string name;
        std::string usage_start;
    };
    // One loop holds both programs to the same conventions; only the name and the start of the
    // usage differ.
    for (const row& r : {row{prvosito, "prvosito", prvosito_usage},
                         row{checker, "prvosito-kontrola", checker_usage_start}}) {
        const run_result help = run_command(folder.path(), r.program, {"--help"});
        EXPECT_EQ(help.exit_code, 0) << r.name << ": " << describe_end(help);
        // rfind with position 0 can match only at the very start, so this asks whether the help
        // begins with the usage.
        EXPECT_EQ(help.out.rfind(r.usage_start, 0), 0u) << r.name << ": " << help.out;
        EXPECT_NE(help.out.find("Navratove hodnoty:"), std::string::npos) << r.name;
        EXPECT_EQ(help.err, "");
        const run_result short_help = run_command(folder.path(), r.program, {"-h"});
        EXPECT_EQ(short_help.exit_code, 0) << r.name << ": " << describe_end(short_help);
        // The short option must give the same bytes as --help, not just a similar text.
        EXPECT_EQ(short_help.out, help.out) << r.name;

        const run_result version = run_command(folder.path(), r.program, {"--version"});
        EXPECT_EQ(version.exit_code, 0) << r.name << ": " << describe_end(version);
        EXPECT_EQ(version.out, r.name + " " + PRVOSITO_VERSION + "\n");
        EXPECT_EQ(version.err, "");
    }
    // Checked after both programs have answered all three options.
    EXPECT_TRUE(folder.entries().empty()) << "answering an option writes no files";
}

TEST(CommandLine, UnknownArgumentsAreRefusedWithTheUsage)
{
    temp_folder folder;
    struct row {
        fs::path program;
        std::vector<std::string> args;
        // The start of the expected error text for the checker, the whole of it for the other
        // program. Empty means that only the usage is looked for.
        std::string err;
    };
    const std::string prvosito_refusal = "Chyba: neznamy argument '--target=5'.\n" + prvosito_usage;
    // Besides unknown names, the rows hold numbers that cannot be used: 0 where counting starts at
    // 1, 1.5 and 1e-1, which are not whole, 1e without an exponent, and a range whose end lies
    // before its start. Two options that are each valid alone are refused together.
    const std::vector<row> rows = {
        {prvosito, {"--target=5"}, prvosito_refusal},
        {prvosito, {"--help", "--version"}, ""},
        {checker, {"--bogus"}, "Chyba: neznamy argument '--bogus'.\n"},
        {checker, {"--nth", "0"}, "Chyba: --nth potrebuje kladne cele cislo, nie '0'.\n"},
        {checker, {"--range", "9", "3"}, "Chyba: --range potrebuje L >= K.\n"},
        {checker, {"--nth", "1.5"}, "Chyba: --nth potrebuje kladne cele cislo, nie '1.5'.\n"},
        {checker, {"--pi", "1e-1"}, "Chyba: --pi potrebuje cele cislo od 0, nie '1e-1'.\n"},
        {checker, {"--pocet", "1e"}, "Chyba: --pocet potrebuje kladne cele cislo, nie '1e'.\n"},
    };
    for (const row& r : rows) {
        const run_result result = run_command(folder.path(), r.program, r.args);
        EXPECT_EQ(result.exit_code, 1) << r.args[0] << ": " << describe_end(result);
        EXPECT_EQ(result.out, "") << r.args[0];
        // The checker's error is tested in two parts, its first line exactly and then the usage
        // anywhere in the text. If the text is shorter than expected, substr returns what there is
        // and the comparison fails in the normal way.
        if (r.program == checker) {
            EXPECT_EQ(result.err.substr(0, r.err.size()), r.err);
            EXPECT_NE(result.err.find(checker_usage_start), std::string::npos) << result.err;
        } else if (!r.err.empty()) {
            EXPECT_EQ(result.err, r.err);
        } else {
            EXPECT_NE(result.err.find("Pouzitie: prvosito "), std::string::npos) << result.err;
        }
    }
    // A refused command line must leave nothing behind, neither a prime file nor a temporary one.
    EXPECT_TRUE(folder.entries().empty());
}

}  // namespace
}  // namespace prvosito_test
