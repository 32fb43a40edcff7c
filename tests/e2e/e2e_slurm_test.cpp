// End-to-end runs of prvosito-mpi as a Slurm cluster runs it: on a bed of
// three hosts made of network namespaces with munge, slurmctld and a slurmd
// on each (tests/harness/slurm_bed.sh), the job started by srun through
// PMIx, by the shipped batch script and by mpirun inside salloc gives
// prvosito's bytes with as many workers; a launch that splits the job into
// independent processes is refused before the folder is touched; a batch
// job signalled as at its time limit goes on in its next job to the bytes
// of an uninterrupted run; and nothing of the bed is left after any test.
// Each test makes a bed of its own (about a second), named after its
// process, and a bed whose test was killed is removed by the next test.
// Needs root, munge and Slurm (scripts/setup.sh --test); skipped without.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "known_primes.hpp"
#include "mpi_job_support.hpp"
#include "program_runner.hpp"
#include "slurm_bed_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace prvosito_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

const fs::path BATCH_SCRIPT = fs::path(PRVOSITO_SOURCE_DIR) / "scripts" / "slurm" / "prvosito.sbatch";
const std::vector<std::string> HOSTS = {"h1", "h2", "h3"};
constexpr int CPUS_EACH = 5;
constexpr auto JOB_ENDS_WITHIN = 120s;
// Large enough that its processes are caught while they sieve.
constexpr std::int64_t FROZEN_TARGET = 200000000;
const std::string SPLIT_REFUSAL =
    "Chyba: procesy od Slurmu (3) nie su jednou ulohou MPI; spustite prvosito-mpi cez srun --mpi=pmix.";

// What every job of the bed inherits from its submitter (Slurm passes the
// environment on): prvosito-mpi first on PATH, no worker count of its own,
// so that each process takes what Slurm gave its task, mpirun allowed as root, the sanitizers' leak checker quiet about
// Open MPI's own allocations.
env_overrides job_environment()
{
    env_overrides env = {{"OMP_NUM_THREADS", std::nullopt}, {"OMP_THREAD_LIMIT", std::nullopt}, {"OMP_DYNAMIC", std::nullopt}};
    const char* path = std::getenv("PATH");
    env["PATH"] = fs::path(PRVOSITO_MPI_BINARY).parent_path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    env["OMPI_ALLOW_RUN_AS_ROOT"] = "1";
    env["OMPI_ALLOW_RUN_AS_ROOT_CONFIRM"] = "1";
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    return env;
}

// The folder's entries but the batch jobs' output files (slurm-<job>.out).
std::vector<std::string> entries_but_job_output(const temp_folder& folder)
{
    std::vector<std::string> kept;
    for (const std::string& name : folder.entries()) {
        if (!(name.starts_with("slurm-") && name.ends_with(".out"))) kept.push_back(name);
    }
    return kept;
}

// Two files of any size alike, read in pieces (the large runs' files
// do not fit in a test's memory twice).
bool same_bytes(const fs::path& one, const fs::path& other)
{
    if (fs::file_size(one) != fs::file_size(other)) return false;
    std::ifstream a(one, std::ios::binary), b(other, std::ios::binary);
    std::vector<char> piece_a(1 << 20), piece_b(1 << 20);
    while (a && b) {
        a.read(piece_a.data(), static_cast<std::streamsize>(piece_a.size()));
        b.read(piece_b.data(), static_cast<std::streamsize>(piece_b.size()));
        if (a.gcount() != b.gcount() ||
            !std::equal(piece_a.begin(), piece_a.begin() + a.gcount(), piece_b.begin())) {
            return false;
        }
    }
    return true;
}

std::int64_t value_at(const fs::path& file, std::int64_t index)
{
    std::ifstream in(file, std::ios::binary);
    in.seekg(8 * index);
    std::string bytes(8, '\0');
    in.read(bytes.data(), 8);
    return decode_int64_le_at(bytes, 0);
}

// A job's two files in `shared` against prvosito's in `alone`, and the
// known primes in their places.
void expect_prvositos_files(const temp_folder& shared, const temp_folder& alone, std::int64_t target)
{
    EXPECT_EQ(entries_but_job_output(shared), result_files);
    const fs::path primes = shared.path() / "tmp.bin";
    ASSERT_TRUE(fs::exists(primes));
    ASSERT_EQ(fs::file_size(primes), 8 * static_cast<std::uintmax_t>(target));
    EXPECT_TRUE(same_bytes(primes, alone.path() / "tmp.bin"));
    EXPECT_TRUE(same_bytes(shared.path() / "statistika_medzier.txt", alone.path() / "statistika_medzier.txt"));
    for (const known_primes::nth_prime& known : known_primes::nth_primes) {
        if (known.n <= target) {
            EXPECT_EQ(value_at(primes, known.n - 1), known.prime) << "prime number " << known.n;
        }
    }
}

// prvosito's run of `target` primes with `workers_in_all` workers.
run_result prvosito_alone(const temp_folder& alone, std::int64_t target, int workers_in_all)
{
    return run_program(alone.path(), "", workers(workers_in_all), {std::to_string(target), "100"});
}

// The processes of prvosito-mpi on every host of the bed.
std::vector<pid_t> ranks_on(const slurm_bed& bed)
{
    std::vector<pid_t> ranks;
    for (const std::string& host : bed.hosts()) {
        for (const pid_t pid : bed.processes_of(PRVOSITO_MPI_BINARY, host)) ranks.push_back(pid);
    }
    return ranks;
}

bool has_a_journal(const temp_folder& folder)
{
    for (const std::string& name : folder.entries()) {
        if (name.find(".zurnal") != std::string::npos) return true;
    }
    return false;
}

// The job's processes, every one stopped (SIGSTOP) once its journal is in
// `shared`, or by `deadline`. Looked for often, since the whole run takes
// well under a second; the job's state now and then, in case it ends
// without one.
std::vector<pid_t> frozen_once_journalled(slurm_bed& bed, const temp_folder& shared, const std::string& job,
                                          clock_type::time_point deadline)
{
    for (int look = 1; !has_a_journal(shared) && clock_type::now() < deadline; ++look) {
        if (look % 250 == 0 && job_has_ended(bed.job_state(job))) break;
        std::this_thread::sleep_for(2ms);
    }
    std::vector<pid_t> ranks = ranks_on(bed);
    for (const pid_t pid : ranks) ::kill(pid, SIGSTOP);
    return ranks;
}

class SlurmBed : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::optional<std::string> why = bed.make()) GTEST_SKIP() << "no Slurm bed here: " << *why;
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        bed.down();
        bed.expect_nothing_left();
    }

    // `command` on the first host, in `folder`, to its end.
    run_result on_login_host(const temp_folder& folder, const std::vector<std::string>& command)
    {
        running_program program(folder.path(), "", job_environment(), false, slurm_bed_script,
                                bed.on(HOSTS.front(), command));
        return program.wait(JOB_ENDS_WITHIN);
    }

    // Submits the batch script with `args` from `folder`; the job's id.
    std::string submit(const temp_folder& folder, const std::vector<std::string>& options,
                       const std::vector<std::string>& args)
    {
        std::vector<std::string> command = {"sbatch", "--parsable"};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(BATCH_SCRIPT.string());
        command.insert(command.end(), args.begin(), args.end());
        const run_result submitted = on_login_host(folder, command);
        EXPECT_EQ(submitted.exit_code, 0) << describe_end(submitted);
        return submitted.out.substr(0, submitted.out.find_first_of(";\n"));
    }

    // A batch job of FROZEN_TARGET primes, one worker on each host, beside
    // prvosito's run of them on as many workers, its processes frozen once
    // its journal is there.
    struct frozen_job {
        temp_folder alone;
        temp_folder shared;
        std::string id;
        clock_type::time_point deadline;
        std::vector<pid_t> ranks;
    };
    void freeze_a_batch_job(frozen_job& job)
    {
        const run_result reference = prvosito_alone(job.alone, FROZEN_TARGET, 3);
        ASSERT_EQ(reference.exit_code, 0) << describe_end(reference);
        job.id = submit(job.shared, {"-N3", "-c1"}, {std::to_string(FROZEN_TARGET), "100"});
        ASSERT_FALSE(job.id.empty());
        job.deadline = clock_type::now() + JOB_ENDS_WITHIN;
        job.ranks = frozen_once_journalled(bed, job.shared, job.id, job.deadline);
        ASSERT_TRUE(has_a_journal(job.shared)) << "no journal in the folder within the job's time";
        ASSERT_EQ(job.ranks.size(), 3u) << "the job's three processes not found (it ended before its journal was seen?)";
    }

    slurm_bed bed{"pvslurm", HOSTS, CPUS_EACH};
};

// srun starts the job's processes itself, through PMIx; mpirun inside
// salloc starts them through its daemons, unbound.
TEST_F(SlurmBed, SrunAndMpirunInSallocGivePrvositosBytes)
{
    constexpr std::int64_t target = 1000000;
    const std::vector<std::string> job = {PRVOSITO_MPI_BINARY, std::to_string(target), "100"};
    const std::vector<std::vector<std::string>> launches = {
        {"srun", "-N3", "-n3", "-c2", "--mpi=pmix"},
        {"salloc", "-N3", "-n3", "-c2", PRVOSITO_MPIEXEC, "--bind-to", "none"},
    };
    temp_folder alone;
    const run_result reference = prvosito_alone(alone, target, 6);
    ASSERT_EQ(reference.exit_code, 0) << describe_end(reference);
    for (std::vector<std::string> launch : launches) {
        SCOPED_TRACE(launch.front());
        launch.insert(launch.end(), job.begin(), job.end());
        temp_folder shared;
        const run_result run = on_login_host(shared, launch);
        ASSERT_EQ(run.exit_code, 0) << describe_end(run);
        EXPECT_EQ(without_time(run.out), without_time(reference.out));
        expect_prvositos_files(shared, alone, target);
    }
}

TEST_F(SlurmBed, TheBatchScriptGivesPrvositosBytes)
{
    constexpr std::int64_t target = 1000000;
    temp_folder alone;
    const run_result reference = prvosito_alone(alone, target, 6);
    ASSERT_EQ(reference.exit_code, 0) << describe_end(reference);
    temp_folder shared;
    const std::string job = submit(shared, {"-N3", "-c2"}, {std::to_string(target), "100"});
    ASSERT_FALSE(job.empty());
    EXPECT_EQ(bed.wait_for_job(job, JOB_ENDS_WITHIN), "COMPLETED");
    EXPECT_EQ(without_time(read_file_bytes(shared.path() / ("slurm-" + job + ".out"))), without_time(reference.out));
    expect_prvositos_files(shared, alone, target);
}

// Without PMIx (--mpi=none) each of Slurm's three tasks would be an MPI
// job of one on its own: prvosito-mpi must see that Slurm's step has
// several tasks and refuse, once, before anything in the folder changes.
TEST_F(SlurmBed, ALaunchThatSplitsTheJobIsRefusedBeforeTheFolder)
{
    folder_with_old_results folder;
    const run_result run = on_login_host(
        folder.folder, {"srun", "-N3", "-n3", "--mpi=none", PRVOSITO_MPI_BINARY, "1000000", "100"});
    EXPECT_EQ(run.exit_code, EXIT_REJECTED) << describe_end(run);
    EXPECT_EQ(lines_starting(run.err, "Chyba:"), std::vector<std::string>{SPLIT_REFUSAL}) << run.err;
    folder.expect_old_results_only();
}

// Whether `signal_number` waits to be delivered to the (stopped) process.
bool signal_is_pending(pid_t pid, int signal_number)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ULL << (signal_number - 1);
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("ShdPnd:") || line.starts_with("SigPnd:")) {
            if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
        }
    }
    return false;
}

// A batch job of 2 x 10^8 primes, one worker on each host, is frozen once
// its journal is there (every process of prvosito-mpi stopped, so that it
// cannot finish meanwhile); its batch shell then gets SIGUSR1, as
// --signal=B:USR1@120 sends it before the time limit, and passes it on to
// the step; once every process holds the signal the job goes on and stops.
// Its next job, which the script submits, continues the work to the bytes
// of an uninterrupted run.
TEST_F(SlurmBed, ASignalledBatchJobGoesOnInItsNextJob)
{
    frozen_job frozen;
    ASSERT_NO_FATAL_FAILURE(freeze_a_batch_job(frozen));

    const run_result signalled = bed.run(HOSTS.front(), {"scancel", "--signal=USR1", "--batch", frozen.id});
    EXPECT_EQ(signalled.exit_code, 0) << describe_end(signalled);
    for (const pid_t pid : frozen.ranks) {
        while (!signal_is_pending(pid, SIGUSR1) && clock_type::now() < frozen.deadline) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(signal_is_pending(pid, SIGUSR1)) << "SIGUSR1 never reached process " << pid;
    }
    for (const pid_t pid : frozen.ranks) ::kill(pid, SIGCONT);

    EXPECT_EQ(bed.wait_for_job(frozen.id, JOB_ENDS_WITHIN), "FAILED");  // the batch shell's status is the step's, 138
    const std::string first_output = read_file_bytes(frozen.shared.path() / ("slurm-" + frozen.id + ".out"));
    EXPECT_EQ(lines_starting(first_output, "Vypocet mozno dokoncit").size(), 1u) << first_output;
    const std::string next = std::to_string(std::stol(frozen.id) + 1);
    EXPECT_NE(first_output.find("Submitted batch job " + next), std::string::npos) << first_output;
    EXPECT_EQ(bed.wait_for_job(next, JOB_ENDS_WITHIN), "COMPLETED");
    const std::string next_output = read_file_bytes(frozen.shared.path() / ("slurm-" + next + ".out"));
    EXPECT_EQ(lines_starting(next_output, "Pokracujem v prerusenom vypocte").size(), 1u) << next_output;
    EXPECT_NE(next_output.find("=== HOTOVO ==="), std::string::npos) << next_output;
    expect_prvositos_files(frozen.shared, frozen.alone, FROZEN_TARGET);
}

// A process of a batch job killed while the others wait for it (all frozen
// once the journal is there, then one killed and the rest let go): the
// step ends at once instead of at the time limit, rank 0 keeps the work,
// no next job is queued (a kill is no time limit), and a job submitted
// with --pokracuj continues it to the bytes of an uninterrupted run.
TEST_F(SlurmBed, AKilledProcessEndsTheJobAndKeepsItsWork)
{
    frozen_job frozen;
    ASSERT_NO_FATAL_FAILURE(freeze_a_batch_job(frozen));
    const std::vector<pid_t> killed = bed.processes_of(PRVOSITO_MPI_BINARY, HOSTS[1]);
    ASSERT_EQ(killed.size(), 1u);
    ::kill(killed.front(), SIGKILL);
    for (const pid_t pid : frozen.ranks) ::kill(pid, SIGCONT);

    EXPECT_EQ(bed.wait_for_job(frozen.id, JOB_ENDS_WITHIN), "FAILED");
    const std::string output = read_file_bytes(frozen.shared.path() / ("slurm-" + frozen.id + ".out"));
    EXPECT_EQ(lines_starting(output, "Vypocet mozno dokoncit").size(), 1u) << output;
    EXPECT_EQ(output.find("Submitted batch job"), std::string::npos) << output;
    EXPECT_TRUE(has_a_journal(frozen.shared));

    const std::string next = submit(frozen.shared, {"-N3", "-c1"}, {"--pokracuj"});
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(bed.wait_for_job(next, JOB_ENDS_WITHIN), "COMPLETED");
    expect_prvositos_files(frozen.shared, frozen.alone, FROZEN_TARGET);
}

// A bed whose owner is gone, as a killed test leaves it, with its daemons
// running: the next test's sweep ends them and removes it all.
TEST(SlurmBedSweep, RemovesTheBedOfAnOwnerThatIsGone)
{
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    slurm_bed left("pvslurmgone", HOSTS, 1, gone);
    if (const std::optional<std::string> why = left.make()) GTEST_SKIP() << "no Slurm bed here: " << *why;
    ASSERT_EQ(left.daemons().size(), 2 + HOSTS.size());  // munged, slurmctld, a slurmd on each host
    const run_result swept = run_command("/", slurm_bed_script, {"sweep", "pvslurmgone"});
    EXPECT_EQ(swept.exit_code, 0) << describe_end(swept);
    left.expect_nothing_left();
}

}  // namespace
}  // namespace prvosito_test
