// The files a run creates, and how they are created, published and removed.
//
// Every file of a run is first written under a name of its own (worker
// files under their fixed names, results under a staging name) and only
// renamed over the result name once it is complete, so a failed or
// interrupted run never leaves a half-written result in place of a good one.
// One run at a time owns a folder (an exclusive lock on the folder itself),
// so whatever temporaries it finds there were left by a killed run and may
// go. Files are created and renamed only while the cleanup signals are held
// off, so an interrupt removes everything a run created, whenever it comes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.hpp"

namespace prvosito {

inline constexpr const char* MERGED_FILE_NAME = "tmp.bin";
inline constexpr const char* STATISTICS_FILE_NAME = "statistika_medzier.txt";

// "tmp_thread_<index>.bin".
std::string worker_file_name(int worker_index);

// Creates `path` as a new, empty file for reading and writing and returns its descriptor.
// A file or link already under that name is removed first and the new one is
// created exclusively without following links, so a link planted under the
// name cannot redirect the write to some other file.
std::optional<int> create_fresh_file(const std::string& path, unsigned mode, run_failure& failure);

// Bytes free for an unprivileged writer in the current folder, if known.
std::optional<std::uint64_t> free_bytes_in_current_folder();

// Takes an exclusive lock on the current folder, held until the process
// ends; fails with one line when another run holds it. Locking the folder
// itself leaves no lock file behind.
std::optional<run_failure> lock_current_folder();

// Whether `name` has the form of a temporary only a run creates:
// tmp_thread_<digits>.bin, tmp.bin.<digits>.part or
// statistika_medzier.txt.<digits>.part.
bool is_run_temporary_name(std::string_view name);
// Removes every file of the current folder whose name is a run temporary.
// Called with the folder lock held, when such files can only be left by a
// run that was killed.
void remove_stale_run_files();

// The temporary files of one run: the worker files this run created and the
// staging names of its results. remove_all() deletes whichever exist; it is
// also what an interrupting signal runs, so it only uses async-signal-safe
// calls on names prepared in advance.
class run_files {
public:
    explicit run_files(int worker_slots);
    ~run_files();  // closes the descriptors no worker took
    run_files(const run_files&) = delete;
    run_files& operator=(const run_files&) = delete;

    const std::string& worker_path(int worker_index) const { return worker_paths_[static_cast<std::size_t>(worker_index)]; }
    const std::string& merged_staging_path() const { return merged_staging_; }
    const std::string& statistics_staging_path() const { return statistics_staging_; }

    // Creates worker file `worker_index` and remembers that this run owns it.
    std::optional<int> create_worker_file(int worker_index, run_failure& failure);
    // Creates every worker file on the calling thread before the parallel
    // region, keeping the descriptors for the workers to take.
    std::optional<run_failure> create_worker_files();
    // Hands worker `worker_index` the descriptor of its file (-1 if there is
    // none); from then on the worker closes it.
    int take_worker_fd(int worker_index);
    // Deletes worker file `worker_index` if this run created it.
    void remove_worker_file(int worker_index);
    // Deletes this run's worker files (only those it created).
    void remove_worker_files();
    // Deletes the worker files and the staging files.
    void remove_all() noexcept;

private:
    std::vector<std::string> worker_paths_;
    std::unique_ptr<std::atomic<bool>[]> worker_created_;
    std::vector<int> worker_fds_;
    std::string merged_staging_;
    std::string statistics_staging_;
};

// Renames a complete staging file over the result name.
std::optional<run_failure> publish_file(const std::string& staging_path, const std::string& final_path);
// Publishes both results with the cleanup signals held off in between, so
// an interrupt leaves the earlier pair or the new pair, never one of each.
std::optional<run_failure> publish_results(const run_files& files);
// Fails when a result name is taken by something a rename cannot replace.
std::optional<run_failure> check_result_name_free(const std::string& final_path);

// While armed, SIGINT, SIGTERM and SIGHUP remove `files` and then end the
// process by the same signal, so the exit status is the conventional one.
// A signal that arrives while another thread is already removing the files
// waits for that thread to end the process.
void arm_interrupt_cleanup(run_files& files);
// While armed, a call of exit() (libgomp ends the process with exit(1) and
// an English line when it cannot start a thread) also removes the files,
// then writes `message` and a line end to standard error and ends the
// process with `status`. Arm after arm_interrupt_cleanup.
void arm_runtime_exit_cleanup(const char* message, int status);
// Disarms both: the run's files are settled.
void disarm_interrupt_cleanup();

}  // namespace prvosito
