// prvosito-kontrola under hostile conditions, as a careful user's or an
// administrator's environment makes them: files that are not regular files,
// huge sparse files with absurd values, a verdict that cannot be written,
// file-size and address-space limits, and absurd thread counts. Whatever
// happens, the checker ends with a verdict about the file it can stand by,
// or with status 2 and one line of its own: never a hang, a crash, or a
// failure of the environment that reads as "invalid file".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "checker_support.hpp"
#include "e2e_support.hpp"
#include "known_primes.hpp"
#include "program_runner.hpp"

namespace prvosito_test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t FILE_PRIMES = 100'000;  // the 100000th prime is 1299709, the 100001st 1299721


// A hang is the fault some of these tests look for: they wait this long,
// which no correct run comes near, instead of the runner's minutes.
constexpr std::chrono::seconds hang_timeout{20};

const std::vector<std::int64_t>& primes()
{
    static const std::vector<std::int64_t> values = known_primes::first_primes(FILE_PRIMES + 1);
    return values;
}

std::string prime_file_bytes()
{
    return encode_int64_le({primes().begin(), primes().begin() + FILE_PRIMES});
}

const std::string valid_report = "Subor tmp.bin je platny: prvych 100000 prvocisiel.\n"
                                 "Presny pocet prvocisiel: 100000\n"
                                 "Posledne prvocislo (index 100000): 1299709\n";

run_result run_checker(const fs::path& folder, const std::vector<std::string>& args, const env_overrides& env = {})
{
    running_program child(folder, "", env, false, checker, args);
    return child.wait(hang_timeout);
}

// Runs `script` in /bin/sh with the checker as "$1", so that limits and
// redirections apply to the checker as a shell would set them.
run_result run_in_shell(const fs::path& folder, const std::string& script, const env_overrides& env = {})
{
    running_program child(folder, "", env, false, "/bin/sh", {"-c", script, "sh", checker.string()});
    return child.wait(hang_timeout);
}

// --- Files that are not regular files -------------------------------------------------------

// A FIFO that nobody writes to would block a plain open forever; a device
// gives endless or no bytes. Every job refuses them at once, as unreadable.
TEST(CheckerSpecialFiles, AreRefusedAtOnceByEveryJob)
{
    temp_folder folder;
    ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> jobs = {
        {}, {"--nth", "1"}, {"--range", "1", "2"}, {"--medzi", "2", "3"}, {"--pi", "3"}, {"--medzery"},
        {"--medzery", "--graf", "g.svg"},
    };
    for (const std::string path : {"fifo", "/dev/zero", "/dev/null"}) {
        for (std::vector<std::string> args : jobs) {
            args.push_back(path);
            const run_result result = run_checker(folder.path(), args);
            EXPECT_FALSE(result.timed_out) << path << " " << args[0];
            EXPECT_EQ(result.exit_code, EXIT_UNREADABLE) << path << " " << args[0] << ": " << describe_end(result);
            EXPECT_EQ(result.out, "") << path;
            EXPECT_EQ(result.err, "Chyba: " + path + " nie je obycajny subor.\n") << path << " " << args[0];
        }
    }
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"fifo"}) << "no chart of a special file";
}

// --- Huge sparse files ----------------------------------------------------------------------

// A folder on a file system that takes files of an exabyte (tmpfs, where
// holes cost nothing), with an empty path where there is none.
class huge_file_folder {
public:
    const fs::path& path() const { return folder_.path(); }

    // A file of `count` values: the first primes, holes, and `absurd` at
    // 0-based `absurd_at`; false if the file system refuses the size.
    bool write(const std::string& name, std::int64_t count, std::int64_t absurd_at, std::int64_t absurd) const
    {
        if (path().empty()) return false;
        const int fd = ::open((path() / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const std::string start = prime_file_bytes();
        const std::string value = encode_int64_le({absurd});
        const bool written = ::ftruncate(fd, 8 * count) == 0 &&
                             ::pwrite(fd, start.data(), start.size(), 0) == static_cast<ssize_t>(start.size()) &&
                             ::pwrite(fd, value.data(), value.size(), 8 * absurd_at) == 8;
        ::close(fd);
        return written;
    }

private:
    tmpfs_folder folder_{"prvosito-huge"};
};

// An exabyte file holding the first primes, then holes, then one value
// that is absurd and yet below the bound of the n-th prime in its place,
// right where a run of the check starts from. Building the sieve up to
// the square root of that value would take gigabytes; the holes after the
// primes are the first fault, and nothing after them is worth a sieve. The
// checker must say so within an address-space limit of 600 MB (without the
// limit under a sanitizer, which reserves terabytes of address space).
TEST(CheckerHugeSparseFiles, StayWithinMemoryAndFindTheFirstFault)
{
#ifdef PRVOSITO_SANITIZED
    const std::string limit;
#else
    const std::string limit = "ulimit -v 600000 || exit 99; ";
#endif
    const huge_file_folder huge;
    constexpr std::int64_t count = std::int64_t{1} << 57;  // 2^60 bytes
    const std::string report = "Subor tmp.bin je neplatny.\nPrvy chybny zaznam (index 100001): 0, ocakavane 1299721\n";
    for (const int threads : {2, 4}) {
        // Where the second run of `threads` runs starts from, and a value that
        // passes for the prime there: below n (ln n + ln ln n) for n = 2^57 / threads.
        const std::int64_t border = count / threads;
        const std::int64_t absurd = 3'000'000'000'000'000'001 / threads;
        if (!huge.write("tmp.bin", count, border - 1, absurd)) GTEST_SKIP() << "no file system for exabyte files here";
        const run_result result = run_in_shell(huge.path(), limit + "exec \"$1\"", workers(threads));
        EXPECT_FALSE(result.timed_out) << threads;
        EXPECT_EQ(result.exit_code, EXIT_INVALID) << threads << " threads: " << describe_end(result);
        EXPECT_EQ(result.out, report) << threads;
        EXPECT_EQ(result.err, "") << threads;
    }
}

// --- A verdict that cannot be written ---------------------------------------------------------

// Every job's answer to a full device or a closed standard output ends with
// status 2 and says why on standard error, the check's verdict included.
TEST(CheckerOutput, ThatCannotBeWrittenEndsWithStatusTwo)
{
    temp_folder folder;
    write_file(folder.path() / "tmp.bin", prime_file_bytes());
    const std::vector<std::string> jobs = {"", "--nth 5", "--pi 100", "--medzi 2 100", "--medzery", "--help"};
    struct target {
        const char* redirection;
        const char* reason;
    };
    for (const target t : {target{">/dev/full", "No space left on device"}, target{">&-", "Bad file descriptor"}}) {
        for (const std::string& job : jobs) {
            const run_result result = run_in_shell(folder.path(), "exec \"$1\" " + job + " " + t.redirection);
            EXPECT_EQ(result.exit_code, EXIT_UNREADABLE) << job << " " << t.redirection << ": " << describe_end(result);
            EXPECT_EQ(result.err, std::string("Chyba: nepodarilo sa zapisat na standardny vystup: ") + t.reason + "\n")
                << job << " " << t.redirection;
        }
    }
}

// --- Limits of the environment ----------------------------------------------------------------

// Past a file-size limit a write fails with EFBIG like any other write,
// instead of SIGXFSZ killing the checker; a chart cut short is removed.
TEST(CheckerLimits, AFileSizeLimitIsAnOrdinaryWriteFailure)
{
#ifdef PRVOSITO_THREAD_SANITIZED
    GTEST_SKIP() << tsan_file_size_note;
#endif
    temp_folder folder;
    write_file(folder.path() / "tmp.bin", prime_file_bytes());
    const run_result range = run_in_shell(folder.path(), "ulimit -f 8; exec \"$1\" --range 1 100000 >values.txt");
    EXPECT_EQ(range.exit_code, EXIT_UNREADABLE) << describe_end(range);
    EXPECT_EQ(range.err, "Chyba: nepodarilo sa zapisat na standardny vystup: File too large\n");

    const run_result chart = run_in_shell(folder.path(), "ulimit -f 8; exec \"$1\" --medzery --graf gaps.svg");
    EXPECT_EQ(chart.exit_code, EXIT_UNREADABLE) << describe_end(chart);
    EXPECT_EQ(chart.err, "Chyba: nepodarilo sa zapisat do suboru gaps.svg: File too large\n");
    EXPECT_FALSE(fs::exists(folder.path() / "gaps.svg"));
}

// OMP_NUM_THREADS reaches the runtime unchecked; beyond the processors the
// checker runs as many threads as there are, and the verdict stays.
// (LLVM's libomp, the ThreadSanitizer build's runtime, aborts on
// 2147483647 with an assertion of its own, before the checker can ask.)
TEST(CheckerLimits, AbsurdThreadCountsStillGiveTheVerdict)
{
    temp_folder folder;
    write_file(folder.path() / "tmp.bin", prime_file_bytes());
    for (const std::string threads : {"100000", "2147483647", "4294967297", "-1"}) {
#ifdef PRVOSITO_LLVM_OPENMP
        if (threads == "2147483647") {
            std::printf("skipped: libomp reads OMP_NUM_THREADS=%s its own way\n", threads.c_str());
            continue;
        }
#endif
        env_overrides env = workers(1);
        env["OMP_NUM_THREADS"] = threads;
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--medzery"}}) {
            const run_result result = run_checker(folder.path(), args, env);
            EXPECT_EQ(result.exit_code, EXIT_VALID) << threads << ": " << describe_end(result);
            if (args.empty()) {
                EXPECT_EQ(result.out, valid_report) << threads;
            } else {
                EXPECT_TRUE(result.out.starts_with("Medzera;Pocet_vyskytov\n1;1\n2;")) << threads;
            }
        }
    }
}

// Under a tight address-space limit with large thread stacks, libgomp
// cannot start a second thread: it prints its own line and calls exit(1),
// which must not read as "invalid file" for a valid one.
TEST(CheckerLimits, AFailingThreadStartIsNoVerdictAboutTheFile)
{
#ifdef PRVOSITO_SANITIZED
    GTEST_SKIP() << "an address-space limit cannot work under a sanitizer";
#endif
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor starts no second thread";
    temp_folder folder;
    write_file(folder.path() / "tmp.bin", prime_file_bytes());
    env_overrides env = workers(2);
    env["OMP_STACKSIZE"] = "256M";
    for (const std::string job : {"", "--medzery"}) {
        const run_result result = run_in_shell(folder.path(), "ulimit -v 200000 || exit 99; exec \"$1\" " + job, env);
        EXPECT_EQ(result.exit_code, EXIT_UNREADABLE) << job << ": " << describe_end(result);
        EXPECT_EQ(result.out, "") << job;
        EXPECT_NE(result.err.find("libgomp: Thread creation failed"), std::string::npos) << result.err;
        EXPECT_TRUE(result.err.ends_with("Chyba: OpenMP ukoncilo kontrolu (napriklad sa nepodarilo spustit vlakno); "
                                         "o subore nic nehovori.\n"))
            << result.err;
    }
}

}  // namespace
}  // namespace prvosito_test
