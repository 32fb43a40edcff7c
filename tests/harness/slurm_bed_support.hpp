// The Slurm bed (slurm_bed.sh) as the end-to-end tests drive it: made for
// one test and named after its process, so that a later test's sweep
// removes what a killed one left; commands run on one of its hosts; a job's
// state polled with `scontrol show job`, every wait bounded; and, once it is
// down, a check that nothing of it is left: no namespace, no daemon, no
// mount, no folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mpi_job_support.hpp"
#include "program_runner.hpp"

namespace prvosito_test {

inline const std::filesystem::path slurm_bed_script = std::filesystem::path(PRVOSITO_TEST_HARNESS) / "slurm_bed.sh";
inline const std::filesystem::path hosts_bed_script = std::filesystem::path(PRVOSITO_TEST_HARNESS) / "hosts_bed.sh";

// The states after which a job does nothing more.
inline bool job_has_ended(const std::string& state)
{
    static const std::set<std::string> ended = {"COMPLETED", "FAILED",    "CANCELLED",     "TIMEOUT",   "NODE_FAIL",
                                                "PREEMPTED", "BOOT_FAIL", "OUT_OF_MEMORY", "DEADLINE"};
    return ended.contains(state);
}

class slurm_bed {
public:
    // A bed named PREFIX<owner>: this process's, or one a sweep may remove.
    slurm_bed(std::string prefix, std::vector<std::string> hosts, int cpus_each, pid_t owner = ::getpid())
        : prefix_(std::move(prefix)),
          folder_(std::filesystem::temp_directory_path() / (prefix_ + std::to_string(owner))),
          hosts_(std::move(hosts)),
          cpus_each_(cpus_each)
    {
    }
    ~slurm_bed() { down(); }
    slurm_bed(const slurm_bed&) = delete;
    slurm_bed& operator=(const slurm_bed&) = delete;

    // Empty when the bed is up, else why it could not be made.
    std::optional<std::string> make()
    {
        const run_result check = run_command("/", slurm_bed_script, {"check"});
        if (check.exit_code != 0) return "slurm_bed.sh check failed: " + describe_end(check);
        if (!check.out.empty()) return check.out.substr(0, check.out.find('\n'));
        run_command("/", slurm_bed_script, {"sweep", prefix_});
        std::vector<std::string> args = {"up", folder_.string(), std::to_string(cpus_each_)};
        args.insert(args.end(), hosts_.begin(), hosts_.end());
        made_ = true;
        const run_result up = run_command("/", slurm_bed_script, args);
        if (up.exit_code != 0) return "slurm_bed.sh up failed: " + describe_end(up);
        daemons_ = read_daemons();
        return std::nullopt;
    }

    void down()
    {
        if (!made_) return;
        made_ = false;
        run_command("/", slurm_bed_script, {"down", folder_.string()});
    }

    const std::filesystem::path& folder() const { return folder_; }
    const std::vector<std::string>& hosts() const { return hosts_; }
    const std::vector<pid_t>& daemons() const { return daemons_; }

    // The arguments of slurm_bed.sh that run `command` on `host`.
    std::vector<std::string> on(const std::string& host, const std::vector<std::string>& command) const
    {
        std::vector<std::string> args = {"run", folder_.string(), host};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

    run_result run(const std::string& host, const std::vector<std::string>& command,
                   const std::filesystem::path& folder = "/", const env_overrides& env = {}) const
    {
        return run_command(folder, slurm_bed_script, on(host, command), env);
    }

    // The job's state as `scontrol show job` says it ("" when it says none).
    std::string job_state(const std::string& job) const
    {
        const run_result shown = run(hosts_.front(), {"scontrol", "show", "job", job});
        const std::string lead = "JobState=";
        const std::size_t at = shown.out.find(lead);
        if (at == std::string::npos) return "";
        const std::size_t end = shown.out.find_first_of(" \n", at);
        return shown.out.substr(at + lead.size(), end - at - lead.size());
    }

    // Polls the job until it has ended; its last state ("" when it never ended in time).
    std::string wait_for_job(const std::string& job, std::chrono::seconds within) const
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string state = job_state(job);
            if (job_has_ended(state)) return state;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return "";
    }

    // The processes of `program` running on `host`.
    std::vector<pid_t> processes_of(const std::filesystem::path& program, const std::string& host) const
    {
        const std::filesystem::path wanted = std::filesystem::canonical(program);
        const run_result listed = run_command("/", hosts_bed_script, {"pids", folder_.string(), host});
        std::vector<pid_t> found;
        std::istringstream lines(listed.out);
        for (long pid = 0; lines >> pid;) {
            std::error_code ignored;
            if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored) == wanted) {
                found.push_back(static_cast<pid_t>(pid));
            }
        }
        return found;
    }

    // What a bed that is down must not leave: its namespaces, its daemons,
    // a mount under its folder, the folder itself.
    void expect_nothing_left() const
    {
        const run_result namespaces = run_command("/", "/usr/bin/env", {"ip", "netns", "list"});
        EXPECT_EQ(namespaces.out.find(folder_.filename().string() + "-"), std::string::npos) << namespaces.out;
        for (const pid_t pid : daemons_) EXPECT_TRUE(has_ended(pid)) << "daemon " << pid << " still runs";
        EXPECT_EQ(read_file_bytes("/proc/self/mountinfo").find(folder_.string()), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(folder_)) << folder_;
    }

private:
    std::vector<pid_t> read_daemons() const
    {
        std::vector<pid_t> pids;
        std::istringstream lines(run_command("/", slurm_bed_script, {"daemons", folder_.string()}).out);
        std::string name;
        for (long pid = 0; lines >> name >> pid;) pids.push_back(static_cast<pid_t>(pid));
        return pids;
    }

    std::string prefix_;
    std::filesystem::path folder_;
    std::vector<std::string> hosts_;
    int cpus_each_;
    bool made_ = false;
    std::vector<pid_t> daemons_;
};

}  // namespace prvosito_test
