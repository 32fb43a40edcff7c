// End-to-end runs of prvosito-mpi across hosts, as on a cluster: each host
// is a network namespace on one bridge, with its own hostname and Open MPI
// session directory (tests/hosts_bed.sh), so that Open MPI sees distinct
// nodes that talk TCP only; mpirun runs on the first and starts the others'
// daemons through the bed's launcher. The results of several splits are
// prvosito's bytes, the refusals are prvosito's, and a host killed or cut
// off mid-run ends every process on every host within a minute, keeps the
// earlier pair, and the next run leaves nothing behind. Each test makes a
// bed of its own, named after its process, and removes it at the end; a
// bed whose test was killed is removed by the next test. Needs root.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "e2e_support.hpp"
#include "mpi_job_support.hpp"
#include "program_runner.hpp"

namespace prvosito_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

const fs::path BED_SCRIPT = fs::path(PRVOSITO_TEST_HARNESS) / "hosts_bed.sh";
const fs::path BED_AGENT = fs::path(PRVOSITO_TEST_HARNESS) / "hosts_bed_agent.sh";
constexpr const char* BED_PREFIX = "pvsbed";
const std::vector<std::string> HOSTS = {"h0", "h1", "h2", "h3"};
// What the manual asks of a cluster: a host that stops answering is given
// up after 10 s of silence and 3 probes 5 s apart, 25 s in all.
constexpr auto ENDS_WITHIN = 60s;

// Processes of one kind on one host: how many, with how many workers each.
struct host_group {
    std::string host;
    int ranks;
    int workers;
};

int total_workers(const std::vector<host_group>& groups)
{
    int total = 0;
    for (const host_group& group : groups) total += group.ranks * group.workers;
    return total;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (end > at) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

class hosts_bed {
public:
    hosts_bed() : folder_(fs::temp_directory_path() / (BED_PREFIX + std::to_string(::getpid()))) {}
    ~hosts_bed()
    {
        if (made_) run_command("/", BED_SCRIPT, {"down", folder_.string()});
    }
    hosts_bed(const hosts_bed&) = delete;
    hosts_bed& operator=(const hosts_bed&) = delete;

    // Empty when the bed is up, else why it could not be made.
    std::optional<std::string> make()
    {
        if (::geteuid() != 0) return "not root: network namespaces need root";
        run_command("/", BED_SCRIPT, {"sweep", BED_PREFIX});
        std::vector<std::string> args = {"up", folder_.string()};
        args.insert(args.end(), HOSTS.begin(), HOSTS.end());
        made_ = true;
        const run_result up = run_command("/", BED_SCRIPT, args);
        if (up.exit_code != 0) return "hosts_bed.sh up failed: " + describe_end(up);
        return std::nullopt;
    }

    const fs::path& folder() const { return folder_; }

    bool call(const std::vector<std::string>& args) const
    {
        std::vector<std::string> full = {args[0], folder_.string()};
        full.insert(full.end(), args.begin() + 1, args.end());
        return run_command("/", BED_SCRIPT, full).exit_code == 0;
    }

    std::vector<pid_t> pids_on(const std::string& host) const
    {
        std::vector<pid_t> pids;
        for (const std::string& line : lines_of(run_command("/", BED_SCRIPT, {"pids", folder_.string(), host}).out)) {
            pids.push_back(static_cast<pid_t>(std::stol(line)));
        }
        return pids;
    }

    // The processes of prvosito-mpi on `host`.
    std::vector<pid_t> ranks_on(const std::string& host) const
    {
        const fs::path program = fs::canonical(PRVOSITO_MPI_BINARY);
        std::vector<pid_t> ranks;
        std::error_code ignored;
        for (const pid_t pid : pids_on(host)) {
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored) == program) ranks.push_back(pid);
        }
        return ranks;
    }

    bool anything_runs() const
    {
        for (const std::string& host : HOSTS) {
            for (const pid_t pid : pids_on(host)) {
                if (!has_ended(pid)) return true;
            }
        }
        return false;
    }

private:
    fs::path folder_;
    bool made_ = false;
};

// mpirun as root needs the first two; the three keepalive settings are the
// manual's for a cluster, which mpirun passes to its daemons.
env_overrides job_environment(const hosts_bed& bed)
{
    return {{"OMPI_ALLOW_RUN_AS_ROOT", "1"},
            {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"},
            {"OMPI_MCA_oob_tcp_keepalive_time", "10"},
            {"OMPI_MCA_oob_tcp_keepalive_intvl", "5"},
            {"OMPI_MCA_oob_tcp_keepalive_probes", "3"},
            {"PRVOSITO_HOSTS_BED", bed.folder().string()},
            {"ASAN_OPTIONS", "detect_leaks=0"},
            {"OMP_NUM_THREADS", std::nullopt},
            {"OMP_THREAD_LIMIT", std::nullopt},
            {"OMP_DYNAMIC", std::nullopt}};
}

// mpirun on h0 with the cluster's own settings only: the launcher, TCP on
// the hosts' link, and no binding; each group's processes on its host.
std::vector<std::string> job_arguments(const hosts_bed& bed, const std::vector<host_group>& groups)
{
    std::vector<std::string> args = {"run", bed.folder().string(), "h0", PRVOSITO_MPIEXEC, "--mca", "plm_rsh_agent",
                                     BED_AGENT.string(), "--mca", "btl", "self,tcp", "--mca", "btl_tcp_if_include",
                                     "eth0", "--mca", "oob_tcp_if_include", "eth0", "--bind-to", "none"};
    // The hosts' processes get a fresh environment, as through ssh: the
    // sanitizers' settings of a sanitizer build go along by name, in each
    // group (mpirun's -x belongs to one).
    std::vector<std::string> passed = {"-x", "ASAN_OPTIONS"};
    for (const char* name : {"UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (std::getenv(name) != nullptr) passed.insert(passed.end(), {"-x", name});
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) args.push_back(":");
        const host_group& group = groups[g];
        args.insert(args.end(), {"-np", std::to_string(group.ranks), "--host",
                                 group.host + ":" + std::to_string(group.ranks)});
        args.insert(args.end(), passed.begin(), passed.end());
        args.insert(args.end(), {"env", "OMP_NUM_THREADS=" + std::to_string(group.workers), PRVOSITO_MPI_BINARY});
    }
    return args;
}

struct hosts_job {
    running_program mpirun;
    hosts_job(const hosts_bed& bed, const fs::path& folder, const std::string& input,
              const std::vector<host_group>& groups)
        : mpirun(folder, input, job_environment(bed), false, BED_SCRIPT, job_arguments(bed, groups))
    {
    }
    run_result finish(std::chrono::milliseconds limit = 120s) { return mpirun.wait(limit); }
};

class MpiHosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::optional<std::string> why = bed.make()) GTEST_SKIP() << "no hosts bed here: " << *why;
    }
    run_result run_job(const fs::path& folder, const std::string& input, const std::vector<host_group>& groups)
    {
        hosts_job job(bed, folder, input, groups);
        return job.finish();
    }
    hosts_bed bed;
};

const std::vector<host_group> THREE_HOSTS_ONE_WORKER = {{"h0", 1, 1}, {"h1", 1, 1}, {"h2", 1, 1}};

TEST_F(MpiHosts, AnySplitOverHostsGivesPrvositosBytes)
{
    struct split_case {
        std::int64_t target;
        std::vector<host_group> groups;
    };
    const std::vector<split_case> cases = {
        {1000000, {{"h0", 1, 5}, {"h1", 1, 5}, {"h2", 1, 5}}},                // 3 hosts x 5
        {1000000, {{"h0", 2, 2}, {"h1", 2, 2}, {"h2", 2, 2}, {"h3", 2, 2}}},  // 4 hosts x 2 processes x 2
        {100000, {{"h0", 1, 1}, {"h1", 1, 7}, {"h2", 1, 4}}},                 // unequal hosts, rank 0 the least
        {10000000, {{"h0", 2, 1}, {"h1", 1, 3}}},                             // two processes share a host
        {10, THREE_HOSTS_ONE_WORKER},                                         // bound 100: slices of a few numbers
    };
    for (const split_case& c : cases) {
        const int workers_in_all = total_workers(c.groups);
        SCOPED_TRACE(std::to_string(c.target) + " primes, " + std::to_string(workers_in_all) + " workers on " +
                     std::to_string(c.groups.size()) + " hosts");
        const std::string input = std::to_string(c.target) + "\n100\n";
        temp_folder alone;
        const run_result reference = run_program(alone.path(), input, workers(workers_in_all));
        ASSERT_EQ(reference.exit_code, 0) << describe_end(reference);

        temp_folder shared;
        // What killed jobs leave beside the staging file goes before the run.
        for (const char* stale : {"tmp.bin.77.part", "tmp.bin.77.part-3026452481-77.lock", "tmp.bin.77.part.data.2",
                                  "tmp.bin.77.part.metadata.2"}) {
            write_file(shared.path() / stale, "x");
        }
        const run_result run = run_job(shared.path(), input, c.groups);
        expect_prvositos_results(run, shared, reference, alone, c.target);
    }
}

TEST_F(MpiHosts, RefusedInputEndsEveryHostWithPrvositosWords)
{
    for (const char* input : {"abc\n", "10\n101\n", "25000000000000001\n50\n"}) {
        SCOPED_TRACE(input);
        temp_folder alone;
        const run_result reference = run_program(alone.path(), input, workers(3));
        ASSERT_EQ(reference.exit_code, EXIT_REJECTED) << describe_end(reference);
        temp_folder shared;
        const run_result run = run_job(shared.path(), input, THREE_HOSTS_ONE_WORKER);
        EXPECT_EQ(run.exit_code, EXIT_REJECTED) << describe_end(run);
        EXPECT_EQ(run.out, reference.out);
        EXPECT_NE(run.err.find(reference.err), std::string::npos) << run.err;
        EXPECT_TRUE(shared.entries().empty());
        EXPECT_FALSE(bed.anything_runs());
    }
}

// A job of 10^8 primes, one worker on each of three hosts, is frozen once
// worker 0 shows progress (every process of prvosito-mpi stopped, so that
// it cannot finish meanwhile); then `strike` hits host h2, the others go
// on, and every process on every host must end within a minute, with a
// status that is not 0 and the earlier pair in place. A complete run in
// the same folder then leaves the pair alone.
template <typename Strike>
void expect_the_job_ends_everywhere(hosts_bed& bed, Strike strike)
{
    folder_with_old_results folder;
    hosts_job job(bed, folder.path(), "100000000\n100\n", THREE_HOSTS_ONE_WORKER);
    ASSERT_TRUE(job.mpirun.read_stdout_until("Spracovava sa... ", 60s)) << job.mpirun.stdout_so_far();
    std::vector<pid_t> ranks;
    for (int attempt = 0; attempt < 200 && ranks.size() < 3; ++attempt) {
        ranks.clear();
        for (const char* host : {"h0", "h1", "h2"}) {
            for (const pid_t pid : bed.ranks_on(host)) ranks.push_back(pid);
        }
        if (ranks.size() < 3) std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(ranks.size(), 3u) << "the job's three processes not found";
    for (const pid_t pid : ranks) ::kill(pid, SIGSTOP);
    strike();
    const auto struck = clock_type::now();
    for (const pid_t pid : ranks) ::kill(pid, SIGCONT);

    const run_result run = job.finish(ENDS_WITHIN + 30s);
    EXPECT_FALSE(run.timed_out) << "mpirun still ran " << std::chrono::duration_cast<std::chrono::seconds>(
                                                              ENDS_WITHIN + 30s).count() << " s later";
    while (bed.anything_runs() && clock_type::now() - struck < ENDS_WITHIN + 30s) std::this_thread::sleep_for(100ms);
    const auto ended_after = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - struck);
    EXPECT_LT(ended_after, ENDS_WITHIN) << "some process of the job outlived it";
    EXPECT_FALSE(run.exit_code == 0) << describe_end(run);
    EXPECT_EQ(run.out.find("HOTOVO"), std::string::npos);
    EXPECT_TRUE(folder.has_old_results());

    bed.call({"heal", "h2"});  // refused where nothing was cut
    hosts_job next(bed, folder.path(), "1000\n100\n", THREE_HOSTS_ONE_WORKER);
    const run_result complete = next.finish();
    ASSERT_EQ(complete.exit_code, 0) << describe_end(complete);
    EXPECT_EQ(folder.folder.entries(), result_files);
}

TEST_F(MpiHosts, AKilledHostEndsTheJobOnEveryHost)
{
    expect_the_job_ends_everywhere(bed, [this] {
        for (const pid_t pid : bed.pids_on("h2")) ::kill(pid, SIGKILL);
    });
}

TEST_F(MpiHosts, APartitionEndsTheJobOnEveryHost)
{
    expect_the_job_ends_everywhere(bed, [this] { ASSERT_TRUE(bed.call({"cut", "h2"})); });
}

}  // namespace
}  // namespace prvosito_test
