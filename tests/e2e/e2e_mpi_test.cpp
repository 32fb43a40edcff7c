// End-to-end runs of prvosito-mpi under mpirun on this one machine, with
// the local transports only: the results of any split of a worker count
// over processes are byte for byte those of prvosito with that many
// workers, the dialogue and its refusals are prvosito's, and a failure or a
// signal on any process, or Ctrl-C of mpirun, ends every process and keeps
// the earlier pair, and the stopped run for --pokracuj, which continues it
// with any processes and workers (or prvosito does). Every mpirun has a time limit
// and is then ended with SIGTERM, which it passes on to every process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include "e2e_support.hpp"
#include "fault_shim_support.hpp"
#include "journal_layout.hpp"
#include "known_primes.hpp"
#include "mpi_job_support.hpp"
#include "program_runner.hpp"

namespace prvosito_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto JOB_TIME_LIMIT = 60s;

// Processes of one kind in an MPI job: how many, with how many workers
// each, started through `wrapper` (a script that ends by exec'ing its
// argument) when one is given, with `settings` ("NAME=value") in their
// environment.
struct rank_group {
    int ranks;
    int workers;
    std::optional<fs::path> wrapper = std::nullopt;
    std::vector<std::string> settings = {};
};

// mpirun as root needs these two; Open MPI's own allocations look like
// leaks to the leak checker of a sanitizer build, so that one is off.
// Every variable a launch is read from is removed: a test run inside a
// Slurm job must not lend the program its own.
env_overrides job_environment()
{
    env_overrides env = {{"OMPI_ALLOW_RUN_AS_ROOT", "1"},
                         {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"},
                         {"ASAN_OPTIONS", "detect_leaks=0"},
                         {"OMP_NUM_THREADS", std::nullopt},
                         {"OMP_THREAD_LIMIT", std::nullopt},
                         {"OMP_DYNAMIC", std::nullopt}};
    for (const char* name : {"SLURM_JOB_ID", "SLURM_STEP_ID", "SLURM_CPUS_PER_TASK", "SLURM_CPUS_ON_NODE",
                             "SLURM_STEP_NUM_TASKS", "SLURM_NTASKS", "SLURM_STEP_TASKS_PER_NODE",
                             "SLURM_TASKS_PER_NODE", "SLURM_NODEID", "SLURM_LOCALID", "SLURM_PROCID", "PMIX_RANK",
                             "PMIX_NAMESPACE", "PMI_RANK", "PMI_FD", "OMPI_COMM_WORLD_SIZE"}) {
        env[name] = std::nullopt;
    }
    return env;
}

// One machine: no cluster network, more processes than cores allowed, and
// no binding, so that every process's workers may use every core. Every
// process gets `program_args`.
std::vector<std::string> mpirun_arguments(const std::vector<rank_group>& groups,
                                          const std::vector<std::string>& program_args)
{
    std::vector<std::string> args = {"--oversubscribe", "--bind-to", "none", "--mca", "btl", "self,vader",
                                     "--mca", "oob_tcp_if_include", "lo"};
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) args.push_back(":");
        args.insert(args.end(), {"-np", std::to_string(groups[g].ranks), "env",
                                 "OMP_NUM_THREADS=" + std::to_string(groups[g].workers)});
        args.insert(args.end(), groups[g].settings.begin(), groups[g].settings.end());
        if (groups[g].wrapper) args.push_back(groups[g].wrapper->string());
        args.push_back(PRVOSITO_MPI_BINARY);
        args.insert(args.end(), program_args.begin(), program_args.end());
    }
    return args;
}

struct job {
    running_program mpirun;
    job(const fs::path& folder, const std::string& input, const std::vector<rank_group>& groups,
        const std::vector<std::string>& program_args = {})
        : mpirun(folder, input, job_environment(), false, PRVOSITO_MPIEXEC, mpirun_arguments(groups, program_args))
    {
    }
    // Waits for the end; past the time limit mpirun gets SIGTERM, which
    // ends every process of the job.
    run_result finish()
    {
        const auto start = std::chrono::steady_clock::now();
        mpirun.read_stdout_until("\x01 never printed", JOB_TIME_LIMIT);
        if (std::chrono::steady_clock::now() - start >= JOB_TIME_LIMIT) mpirun.send_signal(SIGTERM);
        return mpirun.wait(20s);
    }
};

run_result run_job(const fs::path& folder, const std::string& input, const std::vector<rank_group>& groups,
                   const std::vector<std::string>& program_args = {})
{
    job running(folder, input, groups, program_args);
    return running.finish();
}

// A script that starts its argument with `exports` in its environment.
fs::path write_wrapper(const fs::path& folder, const std::string& name, const std::string& exports)
{
    const fs::path script = folder / name;
    write_file(script, "#!/bin/sh\n" + exports + "exec \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

int total_workers(const std::vector<rank_group>& groups)
{
    int total = 0;
    for (const rank_group& group : groups) total += group.ranks * group.workers;
    return total;
}

TEST(MpiRun, AnySplitOfTheWorkersGivesPrvositosBytes)
{
    struct split_case {
        std::int64_t target;
        std::vector<rank_group> groups;
    };
    const std::vector<split_case> cases = {
        {1000000, {{3, 5}}},             // 15 workers as 3 x 5
        {1000000, {{1, 7}, {2, 4}}},     // 15 workers, unevenly
        {1000000, {{2, 3}}},             // 6 workers
        {100000, {{1, 1}, {1, 4}}},      // rank 0 with fewer workers than rank 1
        {10, {{3, 1}}},                  // bound 100: slices of a few numbers
        {10000000, {{2, 2}, {1, 1}}},    // 5 workers, progress lines on the way
    };
    for (const split_case& c : cases) {
        const int workers_in_all = total_workers(c.groups);
        SCOPED_TRACE(std::to_string(c.target) + " primes, " + std::to_string(workers_in_all) + " workers in " +
                     std::to_string(c.groups.size()) + " groups");
        const std::string input = std::to_string(c.target) + "\n100\n";
        temp_folder alone;
        const run_result reference = run_program(alone.path(), input, workers(workers_in_all));
        ASSERT_EQ(reference.exit_code, 0) << describe_end(reference);

        temp_folder shared;
        // What killed runs of both builds left goes before the run starts,
        // and an earlier pair is replaced (its tmp.bin freed by a process
        // that rank 0 leaves behind).
        for (const char* stale : {"tmp.bin.77.part", "tmp.bin.77.part.locktest.1"}) write_file(shared.path() / stale, "x");
        for (const char* earlier : {"tmp.bin", "statistika_medzier.txt"}) write_file(shared.path() / earlier, old_result);
        const run_result run = run_job(shared.path(), input, c.groups);
        expect_prvositos_results(run, shared, reference, alone, c.target);
    }
}

TEST(MpiRun, TheAllocationLineShowsTheTotals)
{
    temp_folder folder;
    // 50 % of 4 and of 3 threads: 2 and 2 workers of 7 threads.
    const run_result run = run_job(folder.path(), "1000\n50\n", {{1, 4}, {1, 3}});
    ASSERT_EQ(run.exit_code, 0) << describe_end(run);
    EXPECT_NE(run.out.find("\nAlokujem 4 z 7 jadier CPU (zvolenych 50% vykonu)...\n"), std::string::npos) << run.out;
}

// The job on the command line, as prvosito takes it: the same console,
// the same files, no question, no pause; a refused number ends every
// process with prvosito's words under prvosito-mpi's name.
TEST(MpiRun, TheJobOnTheCommandLineIsPrvositos)
{
    temp_folder alone;
    const run_result reference = run_command(alone.path(), PRVOSITO_BINARY, {"1e6", "50"}, workers(12));
    ASSERT_EQ(reference.exit_code, 0) << describe_end(reference);
    temp_folder shared;
    const run_result run = run_job(shared.path(), "", {{2, 6}}, {"1e6", "50"});
    expect_prvositos_results(run, shared, reference, alone, 1000000);

    temp_folder refused;
    const run_result bad = run_job(refused.path(), "", {{2, 1}}, {"10", "0"});
    EXPECT_EQ(bad.exit_code, EXIT_REJECTED) << describe_end(bad);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("Chyba: percento vykonu CPU musi byt cele cislo od 1 do 100, nie '0'.\n"
                           "Pouzitie: prvosito-mpi [--fsync] [POCET [PERCENTO]]\n"),
              std::string::npos)
        << bad.err;
    EXPECT_TRUE(refused.entries().empty());
}

// The cluster's setting of the writes at once across the job: any
// positive whole number, in any spelling the command line takes, gives
// prvosito's bytes, anything else fails every process before a file is
// written. The job's count is spelled as prvosito takes it too.
TEST(MpiRun, TheWritesAtOnceSettingIsAWholeNumber)
{
    temp_folder alone;
    const run_result reference = run_command(alone.path(), PRVOSITO_BINARY, {"100000"}, workers(4));
    ASSERT_EQ(reference.exit_code, 0) << describe_end(reference);
    struct setting_case {
        std::string setting;
        bool whole;
    };
    for (const auto& [setting, whole] : {setting_case{"1", true}, setting_case{"1.0e1", true},
                                         setting_case{"x", false}, setting_case{"1.5", false}}) {
        SCOPED_TRACE(setting);
        temp_folder shared;
        const std::string line = "export PRVOSITO_MPI_WRITES_AT_ONCE=" + setting + "\n";
        const fs::path wrapper = write_wrapper(shared.path(), "setting.sh", line);
        const run_result run = run_job(shared.path(), "", {{2, 2, wrapper}}, {"1e5"});
        if (whole) {
            fs::remove(wrapper);
            expect_prvositos_results(run, shared, reference, alone, 100000);
            continue;
        }
        const std::string refusal =
            "Chyba: PRVOSITO_MPI_WRITES_AT_ONCE musi byt kladne cele cislo, nie '" + setting + "'.";
        EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
        EXPECT_NE(run.err.find(refusal + "\n"), std::string::npos) << run.err;
        EXPECT_EQ(shared.entries(), std::vector<std::string>{"setting.sh"});
    }
}

// prvosito-mpi started by hand, with `set` as its launch and 2 workers.
env_overrides launch_variables(const env_overrides& set)
{
    env_overrides env = job_environment();
    for (const auto& [name, value] : set) env[name] = value;
    env["OMP_NUM_THREADS"] = "2";
    return env;
}

int mask_cpus()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    return sched_getaffinity(0, sizeof(mask), &mask) == 0 ? CPU_COUNT(&mask) : 0;
}

// Under Slurm a rank's maximum is what Slurm gave its task, not its
// OpenMP maximum (8 here, as a node's whole count would be), and the
// share applies to that: the allocation line says the allotment, and the
// bytes are prvosito's with as many workers.
TEST(MpiRun, UnderSlurmEachRanksWorkersComeFromItsAllotment)
{
    if (mask_cpus() < 3) GTEST_SKIP() << "a rank here may use fewer than 3 CPUs, less than the allotments tested";
    struct allotment_case {
        const char* what;
        std::string exports;
        std::vector<rank_group> groups;
        std::string percent;
        int total_max;           // the allotments summed, as prvosito's maximum
        std::string allocation;  // the line that says it
    };
    const std::string job = "export SLURM_JOB_ID=42 ";
    const std::string daemons_step = job + "SLURM_STEP_ID=0 SLURM_STEP_NUM_TASKS=1 SLURM_STEP_TASKS_PER_NODE=1 ";
    const std::vector<allotment_case> cases = {
        {"-c 2 for each of 2 ranks", job + "SLURM_CPUS_PER_TASK=2\n", {{2, 8}}, "100", 4,
         "Alokujem 4 z 4 jadier CPU (zvolenych 100% vykonu)..."},
        {"mpirun's 2 ranks on a node of 5 CPUs share it as 3 and 2", daemons_step + "SLURM_CPUS_ON_NODE=5\n",
         {{2, 8}}, "50", 5, "Alokujem 3 z 5 jadier CPU (zvolenych 50% vykonu)..."},
        {"OMP_NUM_THREADS below the allotment lowers it", job + "SLURM_CPUS_PER_TASK=4\n", {{1, 2}, {1, 8}}, "100", 6,
         "Alokujem 6 z 6 jadier CPU (zvolenych 100% vykonu)..."},
        {"outside a Slurm job -c is not an allotment", "export SLURM_CPUS_PER_TASK=2\n", {{2, 3}}, "100", 6,
         "Alokujem 6 z 6 jadier CPU (zvolenych 100% vykonu)..."},
    };
    for (const allotment_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_folder alone;
        const run_result reference = run_command(alone.path(), PRVOSITO_BINARY, {"1e5", c.percent}, workers(c.total_max));
        ASSERT_EQ(reference.exit_code, 0) << describe_end(reference);
        temp_folder shared;
        std::vector<rank_group> groups = c.groups;
        const fs::path wrapper = write_wrapper(shared.path(), "slurm.sh", c.exports);
        for (rank_group& group : groups) group.wrapper = wrapper;
        const run_result run = run_job(shared.path(), "", groups, {"1e5", c.percent});
        fs::remove(wrapper);
        EXPECT_EQ(lines_starting(run.out, "Alokujem"), std::vector<std::string>{c.allocation}) << run.out;
        expect_prvositos_results(run, shared, reference, alone, 100000);
    }
}

// A launch that Slurm split into tasks that are not one MPI job is
// refused by the step's first task alone, with one line that names the
// fix, before the dialogue and the folder: the others end as silently.
// Without a process manager's variables it is refused before MPI_Init;
// with them but alone in its world (PMI_RANK, PMIX_RANK here, with no
// process manager behind them) once MPI_Init has said so.
TEST(MpiRun, ASplitSlurmLaunchIsRefusedBeforeTheFolderIsTouched)
{
    struct split_case {
        const char* what;
        env_overrides set;
        std::vector<std::string> args;
        std::string err;
    };
    const std::string refusal = "Chyba: procesy od Slurmu (3) nie su jednou ulohou MPI; spustite prvosito-mpi cez "
                                "srun --mpi=pmix.\n";
    const env_overrides step = {{"SLURM_JOB_ID", "42"}, {"SLURM_STEP_ID", "0"}, {"SLURM_STEP_NUM_TASKS", "3"},
                                {"SLURM_NTASKS", "3"}};
    const auto task = [&step](env_overrides more) {
        more.insert(step.begin(), step.end());
        return more;
    };
    const std::vector<split_case> cases = {
        {"srun --mpi=none, task 0", task({{"SLURM_PROCID", "0"}}), {"1000"}, refusal},
        {"srun --mpi=none, task 1", task({{"SLURM_PROCID", "1"}}), {"1000"}, ""},
        {"srun --mpi=none, task 0, the dialogue", task({{"SLURM_PROCID", "0"}}), {}, refusal},
        {"the job's count alone", {{"SLURM_JOB_ID", "42"}, {"SLURM_STEP_ID", "0"}, {"SLURM_NTASKS", "4"}},
         {"1000"}, "Chyba: procesy od Slurmu (4) nie su jednou ulohou MPI; spustite prvosito-mpi cez srun --mpi=pmix.\n"},
        {"PMI without its manager, task 0", task({{"SLURM_PROCID", "0"}, {"PMI_RANK", "0"}}), {"1000"}, refusal},
        {"PMIx without its manager, task 2", task({{"SLURM_PROCID", "2"}, {"PMIX_RANK", "2"}}), {"1000"}, ""},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_folder folder;
        const run_result run = run_command(folder.path(), PRVOSITO_MPI_BINARY, c.args, launch_variables(c.set));
        EXPECT_EQ(run.exit_code, EXIT_REJECTED) << describe_end(run);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(folder.entries().empty());
    }
    // One task in its step is no split: it runs as a job of one process.
    temp_folder folder;
    const env_overrides one_task = {{"SLURM_JOB_ID", "42"}, {"SLURM_STEP_ID", "0"}, {"SLURM_STEP_NUM_TASKS", "1"},
                                    {"SLURM_PROCID", "0"}};
    const run_result alone = run_command(folder.path(), PRVOSITO_MPI_BINARY, {"1000"}, launch_variables(one_task));
    EXPECT_EQ(alone.exit_code, 0) << describe_end(alone);
    EXPECT_EQ(folder.entries(), result_files);
}

// Hints for MPI-IO: rank 0 has MPI-IO create the staging file with them,
// and the rest is the run without hints, so the bytes, the console and
// the file's permissions are prvosito's. Asked, rank 0 says on standard
// error what the file system kept: on a local file system OMPIO keeps
// the keys it was given, each as passed (a count as plain digits).
TEST(MpiRun, HintsCreateTheFileAndKeepPrvositosBytes)
{
    temp_folder alone;
    const run_result reference = run_command(alone.path(), PRVOSITO_BINARY, {"100000"}, workers(4));
    ASSERT_EQ(reference.exit_code, 0) << describe_end(reference);
    const auto reference_perms = fs::status(alone.path() / "tmp.bin").permissions();
    struct hints_case {
        std::vector<std::string> settings;
        std::vector<std::string> kept;  // the report's lines, in the order given
    };
    const std::vector<hints_case> cases = {
        {{"PRVOSITO_MPI_HINTS=striping_factor=2,striping_unit=1e6", "PRVOSITO_MPI_HINTS_REPORT=1"},
         {"Ponechana napoveda MPI-IO: striping_factor=2", "Ponechana napoveda MPI-IO: striping_unit=1000000"}},
        {{"PRVOSITO_MPI_HINTS=cb_nodes=1,romio_cb_write=enable", "PRVOSITO_MPI_HINTS_REPORT=1"},
         {"Ponechana napoveda MPI-IO: cb_nodes=1", "Ponechana napoveda MPI-IO: romio_cb_write=enable"}},
        {{"PRVOSITO_MPI_HINTS=striping_factor=4"}, {}},  // no report asked: nothing said
        {{"PRVOSITO_MPI_HINTS_REPORT=0", "PRVOSITO_MPI_HINTS="}, {}},
    };
    for (const hints_case& c : cases) {
        SCOPED_TRACE(c.settings.front());
        temp_folder shared;
        write_file(shared.path() / "tmp.bin", old_result);
        const run_result run = run_job(shared.path(), "", {{2, 2, std::nullopt, c.settings}}, {"1e5"});
        expect_prvositos_results(run, shared, reference, alone, 100000);
        EXPECT_EQ(fs::status(shared.path() / "tmp.bin").permissions(), reference_perms);
        EXPECT_EQ(lines_starting(run.err, "Ponechana napoveda MPI-IO: "), c.kept) << run.err;
        EXPECT_EQ(run.err.find("Chyba"), std::string::npos) << run.err;
    }
}

// A bad hint, on any process, ends every process with one Chyba line and
// status 1 before anything is said or touched: no question of the
// dialogue, no file.
TEST(MpiRun, ABadHintIsRefusedBeforeAnyFile)
{
    struct bad_case {
        std::vector<std::string> rank_0;
        std::vector<std::string> rank_1;
        std::string line;
    };
    const std::vector<bad_case> cases = {
        {{"PRVOSITO_MPI_HINTS=striping_factor=0"}, {},
         "Chyba: PRVOSITO_MPI_HINTS: striping_factor musi byt kladne cele cislo najviac 2147483647, nie '0'."},
        {{"PRVOSITO_MPI_HINTS=striping_unit"}, {},
         "Chyba: PRVOSITO_MPI_HINTS: kazda napoveda musi mat tvar kluc=hodnota, nie 'striping_unit'."},
        {{"PRVOSITO_MPI_HINTS=cb_nodes=2,cb_nodes=2"}, {}, "Chyba: PRVOSITO_MPI_HINTS: kluc cb_nodes je uvedeny dvakrat."},
        {{"PRVOSITO_MPI_HINTS==4"}, {}, "Chyba: PRVOSITO_MPI_HINTS: prazdny kluc v '=4'."},
        {{"PRVOSITO_MPI_HINTS=striping_factor=2"}, {"PRVOSITO_MPI_HINTS=striping_factor="},
         "Chyba: PRVOSITO_MPI_HINTS: prazdna hodnota kluca striping_factor."},
        {{"PRVOSITO_MPI_HINTS_REPORT=ano"}, {}, "Chyba: PRVOSITO_MPI_HINTS_REPORT musi byt 0 alebo 1, nie 'ano'."},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.line);
        for (const bool asked : {false, true}) {
            if (asked && &c != &cases.front()) continue;  // the dialogue once: it is never reached
            temp_folder shared;
            const run_result run = run_job(shared.path(), asked ? "1000\n100\n" : "",
                                           {{1, 1, std::nullopt, c.rank_0}, {1, 1, std::nullopt, c.rank_1}},
                                           asked ? std::vector<std::string>{} : std::vector<std::string>{"1000"});
            EXPECT_EQ(run.exit_code, EXIT_REJECTED) << describe_end(run);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(lines_starting(run.err, "Chyba"), std::vector<std::string>{c.line}) << run.err;
            EXPECT_TRUE(shared.entries().empty());
        }
    }
}

// Its help and version under its own name.
TEST(MpiRun, HelpAndVersionNameTheProgram)
{
    temp_folder folder;
    const run_result help = run_job(folder.path(), "", {{1, 1}}, {"--help"});
    EXPECT_EQ(help.exit_code, 0) << describe_end(help);
    EXPECT_TRUE(help.out.starts_with("Pouzitie: prvosito-mpi [--fsync] [POCET [PERCENTO]]\n")) << help.out;
    // Its own: how mpirun starts it and its cluster setting, not
    // prvosito's example.
    for (const char* named : {"mpirun -np R prvosito-mpi", "PRVOSITO_MPI_WRITES_AT_ONCE"}) {
        EXPECT_NE(help.out.find(named), std::string::npos) << named << " in " << help.out;
    }
    EXPECT_EQ(help.out.find("  prvosito 1e9"), std::string::npos) << help.out;
    const run_result version = run_job(folder.path(), "", {{1, 1}}, {"--version"});
    EXPECT_EQ(version.exit_code, 0) << describe_end(version);
    EXPECT_EQ(version.out, std::string("prvosito-mpi ") + PRVOSITO_VERSION + "\n");
    EXPECT_TRUE(folder.entries().empty());
}

TEST(MpiRun, RefusedInputEndsEveryProcessWithPrvositosWords)
{
    for (const char* input : {"abc\n", "0\n", "-5\n", "10\n0\n", "10\n101\n", "10\nx\n", "25000000000000001\n50\n"}) {
        SCOPED_TRACE(input);
        temp_folder alone;
        const run_result reference = run_program(alone.path(), input, workers(2));
        ASSERT_EQ(reference.exit_code, EXIT_REJECTED) << describe_end(reference);
        temp_folder shared;
        const run_result run = run_job(shared.path(), input, {{2, 1}});
        EXPECT_EQ(run.exit_code, EXIT_REJECTED) << describe_end(run);
        EXPECT_EQ(run.out, reference.out);
        EXPECT_NE(run.err.find(reference.err), std::string::npos) << run.err;
        EXPECT_TRUE(shared.entries().empty());
    }
}

TEST(MpiRun, ASecondRunInTheFolderIsRefusedByRankZero)
{
    folder_with_old_results folder;
    const int lock = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const run_result run = run_job(folder.path(), "1000\n100\n", {{3, 1}});
    ::close(lock);
    EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
    EXPECT_EQ(lines_starting(run.err, "Chyba"),
              std::vector<std::string>{"Chyba: v tomto priecinku prave bezi iny vypocet prvosita."});
    // Before the first question, as prvosito.
    EXPECT_EQ(run.out, "--- MAXIMALNA PARALELIZACIA S KONTROLOU VYKONU ---\n");
    folder.expect_old_results_only();
}

// The highest percentage among worker 0's progress texts before the line
// that ends the region ("100.0 %" followed by a line end), or -1 when none.
double highest_progress_before_the_end(const std::string& console)
{
    const std::string lead = "\rVlakno 0 Progres: ";
    const std::size_t region_end = console.find(lead + "100.0 %\n");
    double highest = -1;
    for (std::size_t at = console.find(lead); at < region_end; at = console.find(lead, at + 1)) {
        highest = std::max(highest, std::stod(console.substr(at + lead.size())));
    }
    return highest;
}

// The last process may not write past 32 MiB (SIGXFSZ ignored, so the
// write fails): its slices lie beyond 64 MB. With one worker per process
// and 10^8 primes, each slice takes about 700 segments, and the last
// process fails at its first write, in its first segment: rank 0 must hear
// of it and stop long before half of its slice, where without the notice
// it would go on to the end.
TEST(MpiRun, ARankThatCannotWriteFailsEveryProcess)
{
    struct failing_case {
        const char* what;
        std::int64_t target;
        int workers;
        bool stops_early;
    };
    temp_folder scripts;
    const fs::path limited = write_wrapper(scripts.path(), "limited.sh", "ulimit -f 32768\ntrap '' XFSZ\n");
    for (const failing_case c : {failing_case{"10^7 primes, 2 workers each", 10000000, 2, false},
                                 failing_case{"10^8 primes, 1 worker each", 100000000, 1, true}}) {
        SCOPED_TRACE(c.what);
        folder_with_old_results folder;
        const std::string input = std::to_string(c.target) + "\n100\n";
        const run_result run = run_job(folder.path(), input, {{2, c.workers}, {1, c.workers, limited}});
        EXPECT_EQ(run.exit_code, EXIT_RUN_FAILED) << describe_end(run);
        const std::vector<std::string> failures = lines_starting(run.err, "Chyba");
        ASSERT_EQ(failures.size(), 1u) << run.err;
        const std::string lead = "Chyba: nepodarilo sa zapisat do suboru tmp.bin.";
        EXPECT_TRUE(failures[0].starts_with(lead) && failures[0].find(".part: ", lead.size()) != std::string::npos)
            << failures[0];
        EXPECT_EQ(run.out.find("HOTOVO"), std::string::npos);
        if (c.stops_early) {
            EXPECT_LT(highest_progress_before_the_end(run.out), 50.0) << run.out;
        }
        folder.expect_old_results_only();
    }
}

// --fsync asks every process for its writes on the disk before they agree
// and rank 0 for the folder's names after it publishes: the results and
// the console are those of prvosito. A process whose sync fails (the fault
// library fails every fsync of its staging file's handles) fails every
// process with that file named, and the earlier pair stays.
TEST(MpiRun, FsyncKeepsTheBytesAndASyncThatFailsFailsEveryProcess)
{
    const std::string input = "100000\n100\n";
    temp_folder alone;
    const run_result reference = run_program(alone.path(), input, workers(4), {"--fsync"});
    ASSERT_EQ(reference.exit_code, 0) << describe_end(reference);
    folder_with_old_results durable;
    const run_result run = run_job(durable.path(), input, {{2, 2}}, {"--fsync"});
    ASSERT_EQ(run.exit_code, 0) << describe_end(run);
    EXPECT_EQ(without_time(run.out), without_time(reference.out));
    EXPECT_EQ(durable.folder.entries(), result_files);
    for (const std::string& name : result_files) {
        EXPECT_EQ(read_file_bytes(durable.path() / name), read_file_bytes(alone.path() / name)) << name;
    }

    temp_folder scripts;
    const std::string faults = "export LD_PRELOAD='" + std::string(PRVOSITO_FAULT_SHIM) +
                               "' PRVOSITO_FAULT_LOG='" + (scripts.path() / "fault.log").string() +
                               "' PRVOSITO_FAULT_MATCH='fdatasync ' PRVOSITO_FAULT_KIND=eio\n"
                               "export ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"\n";
    const fs::path failing = write_wrapper(scripts.path(), "failing_sync.sh", faults);
    folder_with_old_results folder;
    const run_result failed = run_job(folder.path(), input, {{1, 2}, {1, 2, failing}}, {"--fsync"});
    EXPECT_EQ(failed.exit_code, EXIT_RUN_FAILED) << describe_end(failed);
    const std::vector<std::string> failures = lines_starting(failed.err, "Chyba");
    ASSERT_EQ(failures.size(), 1u) << failed.err;
    const std::string lead = "Chyba: nepodarilo sa zapisat na disk subor tmp.bin.";
    EXPECT_TRUE(failures[0].starts_with(lead) && failures[0].ends_with(".part: Input/output error")) << failures[0];
    EXPECT_EQ(failed.out.find("HOTOVO"), std::string::npos);
    folder.expect_old_results_only();
}

// The processes of the job running in `folder`, found by their program and
// working folder; rank 0 is the one whose id names the staging file.
struct job_processes {
    pid_t rank_zero = -1;
    std::vector<pid_t> others;
};

std::optional<job_processes> find_job_processes(const fs::path& folder)
{
    const fs::path program = fs::canonical(PRVOSITO_MPI_BINARY);
    const fs::path where = fs::canonical(folder);
    std::vector<pid_t> pids;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (fs::read_symlink(entry.path() / "exe", ignored) != program) continue;
        if (fs::read_symlink(entry.path() / "cwd", ignored) != where) continue;
        pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    job_processes found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("tmp.bin.") && name.ends_with(".part")) found.rank_zero = std::stoi(name.substr(8));
    }
    for (const pid_t pid : pids) {
        if (pid != found.rank_zero) found.others.push_back(pid);
    }
    if (found.rank_zero < 0 || std::find(pids.begin(), pids.end(), found.rank_zero) == pids.end()) return std::nullopt;
    return found;
}

// The job's processes once all have started, looked for for a second.
std::optional<job_processes> await_job_processes(const fs::path& folder)
{
    std::optional<job_processes> processes;
    for (int attempt = 0; attempt < 100 && !processes; ++attempt) {
        processes = find_job_processes(folder);
        if (!processes) std::this_thread::sleep_for(10ms);
    }
    return processes;
}

const std::string mpi_resume_hint = "Vypocet mozno dokoncit: prvosito-mpi --pokracuj\n";

// What a job stopped once its journal was saved leaves: the earlier pair,
// and the staging file with its journal, which rank 0 kept; --zahod then
// removes those two, saying so, and the earlier pair alone stays.
void expect_the_stopped_run_kept_and_discard_it(const folder_with_old_results& folder)
{
    const std::vector<std::string> pair = resumable_pair(folder.path());
    ASSERT_EQ(pair.size(), 2u) << "no resumable pair";
    folder.expect_old_results_only(pair);
    const run_result discarded = run_job(folder.path(), "", {{2, 1}}, {"--zahod"});
    EXPECT_EQ(discarded.exit_code, 0) << describe_end(discarded);
    EXPECT_TRUE(discarded.out.starts_with("Zahodeny preruseny vypocet: zmazane " + pair[0] + " a " + pair[1] +
                                          ", uvolnenych "))
        << discarded.out;
    folder.expect_old_results_only();
}

// The job is frozen mid-run (every process stopped once worker 0 has
// shown progress), the signal goes to one process, and the job goes on.
TEST(MpiRun, ASignalOrAKilledRankEndsEveryProcessAndKeepsTheStoppedRun)
{
    struct signal_case {
        const char* what;
        int signal_number;
        bool to_rank_zero;
    };
    for (const signal_case c : {signal_case{"SIGTERM to rank 0", SIGTERM, true},
                                signal_case{"SIGINT to rank 0", SIGINT, true},
                                signal_case{"rank 1 killed", SIGKILL, false}}) {
        SCOPED_TRACE(c.what);
        folder_with_old_results folder;
        job running(folder.path(), "100000000\n100\n", {{2, 1}});
        ASSERT_TRUE(running.mpirun.read_stdout_until("Spracovava sa... ", JOB_TIME_LIMIT));
        const std::optional<job_processes> processes = await_job_processes(folder.path());
        ASSERT_TRUE(processes && processes->others.size() == 1) << "the job's two processes not found";
        std::vector<pid_t> all = processes->others;
        all.push_back(processes->rank_zero);
        for (const pid_t pid : all) ::kill(pid, SIGSTOP);
        ::kill(c.to_rank_zero ? processes->rank_zero : processes->others[0], c.signal_number);
        for (const pid_t pid : all) ::kill(pid, SIGCONT);
        const run_result run = running.finish();
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 128 + c.signal_number) << describe_end(run);
        EXPECT_EQ(run.out.find("HOTOVO"), std::string::npos);
        // A killed rank 1 has mpirun end rank 0 by SIGTERM.
        EXPECT_NE(run.err.find(mpi_resume_hint), std::string::npos) << run.err;
        for (const pid_t pid : all) EXPECT_TRUE(has_ended(pid)) << "process " << pid << " outlived the job";
        expect_the_stopped_run_kept_and_discard_it(folder);
    }
}

// Ctrl-C reaches mpirun alone (each process has a process group of its
// own). mpirun sends every process SIGCONT at once, SIGTERM at once or a
// second later and SIGKILL a second after that, and ends with a status of
// its own. A short job could finish and publish within that second, so
// rank 1 is stopped again and again until rank 0 has ended: the job cannot
// finish, and the interrupt must end it. Rank 1 then goes on, to the
// SIGTERM it holds.
TEST(MpiRun, CtrlCOfMpirunEndsEveryProcessAndKeepsTheStoppedRun)
{
    folder_with_old_results folder;
    job running(folder.path(), "100000000\n100\n", {{2, 1}});
    ASSERT_TRUE(running.mpirun.read_stdout_until("Spracovava sa... ", JOB_TIME_LIMIT));
    const std::optional<job_processes> processes = await_job_processes(folder.path());
    ASSERT_TRUE(processes && processes->others.size() == 1) << "the job's two processes not found";
    const pid_t rank_one = processes->others[0];
    const pid_t rank_zero = processes->rank_zero;
    std::jthread keep_stopped([rank_zero, rank_one](std::stop_token stop) {
        while (!stop.stop_requested() && !has_ended(rank_zero)) {
            ::kill(rank_one, SIGSTOP);
            std::this_thread::sleep_for(1ms);
        }
        ::kill(rank_one, SIGCONT);
    });
    running.mpirun.send_signal(SIGINT);
    const run_result run = running.finish();
    keep_stopped.request_stop();
    EXPECT_FALSE(run.timed_out);
    EXPECT_NE(run.exit_code, 0) << describe_end(run);
    EXPECT_EQ(run.out.find("HOTOVO"), std::string::npos);
    keep_stopped.join();
    EXPECT_TRUE(has_ended(rank_zero)) << "rank 0 outlived the job";
    // mpirun may be gone a moment before the SIGTERM it sent ends rank 1.
    for (int attempt = 0; attempt < 500 && !has_ended(rank_one); ++attempt) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(has_ended(rank_one)) << "rank 1 outlived the job";
    expect_the_stopped_run_kept_and_discard_it(folder);
}

// --- Stopped and continued ---------------------------------------------------------------------

constexpr int EXIT_NOT_RESUMABLE = 3;
const std::string ten_million = "10000000";

// A wrapper that runs its process with the fault library logging to `log`,
// and pausing at call `pause_at` when it is given.
fs::path fault_wrapper(const fs::path& folder, const fs::path& log, long pause_at = 0)
{
    std::string exports = "export LD_PRELOAD='" + std::string(PRVOSITO_FAULT_SHIM) + "' PRVOSITO_FAULT_LOG='" +
                          log.string() + "'\nexport ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"\n";
    if (pause_at > 0) exports += "export PRVOSITO_FAULT_AT=" + std::to_string(pause_at) + " PRVOSITO_FAULT_KIND=pause\n";
    return write_wrapper(folder, pause_at > 0 ? "paused.sh" : "logged.sh", exports);
}

// The call at which the last of three processes of one worker each has
// written three quarters of its slice of 10^7 primes (its calls come in
// the same order in every such job).
long three_quarters_of_the_last_slice(const std::vector<std::string>& args)
{
    temp_folder probe, scripts;
    const fs::path log = scripts.path() / "probe.log";
    const run_result clean = run_job(probe.path(), "", {{2, 1}, {1, 1, fault_wrapper(scripts.path(), log)}}, args);
    EXPECT_EQ(clean.exit_code, 0) << describe_end(clean);
    const std::vector<std::string> calls = logged_calls(log);
    std::vector<long> writes;
    for (long at = call_number(calls, "pwrite", 0, true); at > 0; at = call_number(calls, "pwrite", at, true)) {
        writes.push_back(at);
    }
    EXPECT_GE(writes.size(), 4u) << "too few writes to stop among";
    return writes.empty() ? 0 : writes[writes.size() * 3 / 4];
}

// Waits, at most a minute, for `done` to hold.
template <typename condition>
bool await(condition done)
{
    const auto deadline = std::chrono::steady_clock::now() + JOB_TIME_LIMIT;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A job of 10^7 primes on three processes of one worker each (a slice
// each), stopped while the last one is paused at a write three quarters of
// the way through its slice, once rank 0's journal has the other two
// slices done: by SIGTERM to mpirun, which passes it on to every process,
// or by SIGKILL of rank 0. Every process ends, and the journal rank 0
// kept holds what the other processes sent it: slice 1 done, and slice 2
// begun and not done.
// The paused process's calls up to its pause go to `paused_calls`.
void stop_a_job(const folder_with_old_results& folder, int stop_signal, const std::vector<std::string>& args,
                std::vector<std::string>* paused_calls = nullptr)
{
    const long pause_at = three_quarters_of_the_last_slice(args);
    ASSERT_GT(pause_at, 0);
    temp_folder scripts;
    const fs::path log = scripts.path() / "paused.log";
    const fs::path paused = scripts.path() / "paused.log.paused";
    job running(folder.path(), "", {{2, 1}, {1, 1, fault_wrapper(scripts.path(), log, pause_at)}}, args);
    ASSERT_TRUE(await([&] { return fs::exists(paused); })) << "the last process never paused";
    const std::optional<job_processes> processes = await_job_processes(folder.path());
    ASSERT_TRUE(processes && processes->others.size() == 2) << "the job's three processes not found";
    const std::vector<std::string> pair = resumable_pair(folder.path());
    ASSERT_EQ(pair.size(), 2u);
    const auto others_recorded = [&] {
        const std::vector<journal_record> records = journal_records(read_file_bytes(folder.path() / pair[1]));
        return records.size() == 3 && records[0].done && records[1].done && records[2].begun;
    };
    ASSERT_TRUE(await(others_recorded)) << "rank 0's journal never had slices 0 and 1 done and slice 2 begun";
    if (stop_signal == SIGKILL) {
        ::kill(processes->rank_zero, SIGKILL);
    } else {
        running.mpirun.send_signal(stop_signal);
    }
    // The paused process goes on once rank 0 has ended (mpirun may pass
    // the signal on a second later, and the job must not finish meanwhile);
    // a sanitizer's runtime holds its signal until the paused call goes on.
    EXPECT_TRUE(await([&] { return has_ended(processes->rank_zero); })) << "rank 0 outlived the signal";
    fs::remove(paused);
    const run_result run = running.finish();
    EXPECT_FALSE(run.timed_out);
    EXPECT_NE(run.exit_code, 0) << describe_end(run);
    EXPECT_EQ(run.out.find("HOTOVO"), std::string::npos);
    // mpirun's own status after its SIGTERM is 1, whatever rank 0's was,
    // and mpirun, ending, need not pass on rank 0's last line (the hint):
    // a signal to rank 0 shows it (above).
    std::vector<pid_t> all = processes->others;
    all.push_back(processes->rank_zero);
    for (const pid_t pid : all) {
        EXPECT_TRUE(await([pid] { return has_ended(pid); })) << "process " << pid << " outlived the job";
    }
    // A killed rank 0 may leave the next version of its journal, which the
    // next run in the folder removes.
    EXPECT_EQ(resumable_pair(folder.path()), pair);
    EXPECT_TRUE(folder.has_old_results());
    const std::vector<journal_record> records = journal_records(read_file_bytes(folder.path() / pair[1]));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[1].done) << "slice 1's records never reached rank 0";
    EXPECT_TRUE(records[2].begun && !records[2].done) << "slice 2 should be begun and not done";
    if (paused_calls != nullptr) {
        *paused_calls = logged_calls(log);
        paused_calls->resize(std::min(paused_calls->size(), static_cast<std::size_t>(pause_at - 1)));
    }
}

// A copy of the pair and the earlier results of `stopped` in a folder of
// its own, for one continuation each.
void copy_stopped_run(const folder_with_old_results& stopped, const folder_with_old_results& into)
{
    for (const std::string& name : resumable_pair(stopped.path())) {
        fs::copy_file(stopped.path() / name, into.path() / name);
    }
}

// How a stopped run is continued: by prvosito-mpi with these processes,
// or, with none, by prvosito with `solo_workers`.
struct continuation {
    const char* what;
    std::vector<rank_group> groups;
    int solo_workers = 0;
};

run_result continue_run(const fs::path& folder, const continuation& how, const std::vector<std::string>& args)
{
    if (how.groups.empty()) return run_command(folder, PRVOSITO_BINARY, args, workers(how.solo_workers));
    return run_job(folder, "", how.groups, args);
}

// The folder holds the first 10^7 primes and the statistics of `reference`,
// prvosito's uninterrupted run with the stopped run's workers, and nothing
// else.
void expect_the_uninterrupted_results(const folder_with_old_results& folder, const temp_folder& reference)
{
    EXPECT_EQ(folder.folder.entries(), result_files);
    const std::string primes = read_file_bytes(folder.path() / "tmp.bin");
    ASSERT_EQ(primes.size(), 80000000u);
    for (const known_primes::nth_prime& known : known_primes::nth_primes) {
        if (known.n <= 10000000) {
            EXPECT_EQ(decode_int64_le_at(primes, static_cast<std::size_t>(known.n - 1)), known.prime) << known.n;
        }
    }
    EXPECT_TRUE(primes == read_file_bytes(reference.path() / "tmp.bin")) << "tmp.bin differs from prvosito's";
    EXPECT_EQ(read_file_bytes(folder.path() / "statistika_medzier.txt"),
              read_file_bytes(reference.path() / "statistika_medzier.txt"));
}

// A job stopped by SIGTERM to mpirun or by SIGKILL of rank 0 is continued
// by --pokracuj with other processes and workers, or by prvosito: the
// bytes are those of prvosito's uninterrupted run with the stopped job's
// three workers, whose slices the continuation keeps.
TEST(MpiResume, AStoppedJobContinuedWithOtherProcessesGivesPrvositosBytes)
{
    temp_folder reference;
    const run_result whole = run_command(reference.path(), PRVOSITO_BINARY, {ten_million}, workers(3));
    ASSERT_EQ(whole.exit_code, 0) << describe_end(whole);
    const std::vector<continuation> continuations = {
        {"2 processes of 2 workers", {{2, 2}}},
        {"a process of 1 worker and one of 4", {{1, 1}, {1, 4}}},
        {"4 processes of 1 worker, more than the slices", {{4, 1}}},
        {"prvosito with 2 workers", {}, 2},
    };
    for (const int stop_signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE("stopped by signal " + std::to_string(stop_signal));
        folder_with_old_results stopped;
        stop_a_job(stopped, stop_signal, {ten_million});
        if (HasFatalFailure()) return;
        for (const continuation& how : continuations) {
            SCOPED_TRACE(how.what);
            folder_with_old_results folder;
            copy_stopped_run(stopped, folder);
            const run_result continued = continue_run(folder.path(), how, {"--pokracuj"});
            ASSERT_EQ(continued.exit_code, 0) << describe_end(continued);
            EXPECT_TRUE(continued.err.starts_with("Pokracujem v prerusenom vypocte: hotovych ")) << continued.err;
            EXPECT_NE(continued.out.find("HOTOVO"), std::string::npos) << continued.out;
            expect_the_uninterrupted_results(folder, reference);
        }
    }
}

// prvosito's stopped run (one worker, stopped by SIGTERM once it sieves)
// continued by prvosito-mpi, whose last process then takes the one slice:
// sieved whole, and in rounds of pieces (writes past the page cache),
// whose gaps across the pieces' borders the process counts.
TEST(MpiResume, PrvositosStoppedRunIsContinuedByTheJob)
{
    for (const bool in_rounds : {false, true}) {
        SCOPED_TRACE(in_rounds ? "in rounds of pieces" : "slices whole");
        const env_overrides environment = in_rounds ? written_direct(workers(1)) : workers(1);
        temp_folder reference;
        const run_result whole = run_command(reference.path(), PRVOSITO_BINARY, {ten_million}, environment);
        ASSERT_EQ(whole.exit_code, 0) << describe_end(whole);
        folder_with_old_results folder;
        {
            running_program child(folder.path(), ten_million + "\n100\n", environment, false, PRVOSITO_BINARY, {});
            ASSERT_TRUE(child.read_stdout_until("Spracovava sa... "));
            child.send_signal(SIGTERM);
            const run_result stopped = child.wait();
            ASSERT_EQ(stopped.term_signal, SIGTERM) << describe_end(stopped);
            ASSERT_EQ(stopped.err, "Vypocet mozno dokoncit: prvosito --pokracuj\n");
        }
        ASSERT_EQ(resumable_pair(folder.path()).size(), 2u);
        const run_result continued = run_job(folder.path(), "", {{3, 1}}, {"--pokracuj"});
        ASSERT_EQ(continued.exit_code, 0) << describe_end(continued);
        expect_the_uninterrupted_results(folder, reference);
    }
}

// A durable job (--fsync) stopped by SIGTERM keeps a journal whose records
// the other processes' data on the disk back: the last process, whose
// begun slice the journal holds, synced its staging file before it paused
// (the sync at the end of its slice is still to come), where a job that is
// not durable syncs nothing. `--fsync --pokracuj` continues it to
// prvosito's bytes.
TEST(MpiResume, ADurableJobIsStoppedAndContinued)
{
    temp_folder reference;
    const run_result whole = run_command(reference.path(), PRVOSITO_BINARY, {"--fsync", ten_million}, workers(3));
    ASSERT_EQ(whole.exit_code, 0) << describe_end(whole);
    for (const bool durable : {false, true}) {
        SCOPED_TRACE(durable ? "durable" : "not durable");
        folder_with_old_results folder;
        std::vector<std::string> calls;
        stop_a_job(folder, SIGTERM, durable ? std::vector<std::string>{"--fsync", ten_million}
                                            : std::vector<std::string>{ten_million}, &calls);
        if (HasFatalFailure()) return;
        EXPECT_EQ(call_number(calls, "fdatasync", 0, true) > 0, durable);
        if (!durable) continue;
        const run_result continued = run_job(folder.path(), "", {{1, 2}}, {"--fsync", "--pokracuj"});
        ASSERT_EQ(continued.exit_code, 0) << describe_end(continued);
        expect_the_uninterrupted_results(folder, reference);
    }
}

// A journal whose record of slice 2 starts off a segment's start fits no
// slicing of the run: --pokracuj refuses it with one line and status 3 on
// every process, and no byte of the folder changes.
TEST(MpiResume, AJournalWhoseRecordsDoNotFitIsRefused)
{
    folder_with_old_results folder;
    stop_a_job(folder, SIGTERM, {ten_million});
    if (HasFatalFailure()) return;
    const std::vector<std::string> pair = resumable_pair(folder.path());
    const std::string journal = with_resume_moved(read_file_bytes(folder.path() / pair[1]), 2, 2);
    write_file(folder.path() / pair[1], journal);
    const std::string staging = read_file_bytes(folder.path() / pair[0]);
    const run_result refused = run_job(folder.path(), "", {{2, 1}}, {"--pokracuj"});
    EXPECT_EQ(refused.exit_code, EXIT_NOT_RESUMABLE) << describe_end(refused);
    const std::vector<std::string> failures = lines_starting(refused.err, "Chyba");
    ASSERT_EQ(failures.size(), 1u) << refused.err;
    EXPECT_EQ(failures[0], "Chyba: zurnal " + pair[1] + " nesedi s rozdelenim behu (usek 2)");
    EXPECT_EQ(refused.out.find("HOTOVO"), std::string::npos);
    folder.expect_old_results_only(pair);
    EXPECT_TRUE(read_file_bytes(folder.path() / pair[1]) == journal);
    EXPECT_TRUE(read_file_bytes(folder.path() / pair[0]) == staging);
}

}  // namespace
}  // namespace prvosito_test
