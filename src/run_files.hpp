// The files a run creates, and how they are created, published and removed.
//
// Every result of a run is first written under a staging name of its own
// and only renamed over the result name once it is complete, so a failed or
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
// tmp.bin.<digits>.part or statistika_medzier.txt.<digits>.part, or
// tmp_thread_<digits>.bin, the worker files of older versions.
bool is_run_temporary_name(std::string_view name);
// Removes every file of the current folder whose name is a run temporary.
// Called with the folder lock held, when such files can only be left by a
// run that was killed.
void remove_stale_run_files();

// The temporary files of one run: the staging names of its results, and the
// open staging prime file. remove_all() deletes whichever exist; it is also
// what an interrupting signal runs, so it only uses async-signal-safe calls
// on names prepared in advance.
class run_files {
public:
    run_files();
    ~run_files();  // closes the staging prime file if still open
    run_files(const run_files&) = delete;
    run_files& operator=(const run_files&) = delete;

    const std::string& merged_staging_path() const { return merged_staging_; }
    const std::string& statistics_staging_path() const { return statistics_staging_; }

    // Creates the staging prime file and reserves `bytes` for it, so that a
    // disk too small fails here rather than half-way, and the workers can
    // write their parts in any order. Its descriptor stays open for them.
    std::optional<run_failure> create_merged_staging(std::int64_t bytes);
    int merged_staging_fd() const { return merged_fd_; }
    // Closes the staging prime file, reporting a late write error.
    std::optional<run_failure> close_merged_staging();
    // Deletes the staging files.
    void remove_all() noexcept;

private:
    std::string merged_staging_;
    std::string statistics_staging_;
    int merged_fd_ = -1;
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
