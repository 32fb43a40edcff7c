// The files a run creates, and how they are created and removed; the
// folder lock; the cleanup on an interrupt.
//
// Every result of a run is first written under a staging name of its own
// and only renamed over the result name once it is complete (the
// publication, publication.hpp), so a failed or interrupted run never
// leaves a half-written result in place of a good one. One run at a time
// owns a folder (an exclusive lock on the folder itself), so whatever
// temporaries it finds there were left by a killed run and may go, once
// a publication it interrupted is settled. Files are created and renamed
// only while the cleanup signals are held off, so an interrupt removes
// everything a run created, whenever it comes.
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
#include "publication.hpp"

namespace prvosito {

// Creates `path` as a new, empty file for reading and writing and returns its descriptor.
// A file or link already under that name is removed first and the new one is
// created exclusively without following links, so a link planted under the
// name cannot redirect the write to some other file.
std::optional<int> create_fresh_file(const std::string& path, unsigned mode, run_failure& failure);

// Bytes free for an unprivileged writer in the current folder, if known.
std::optional<std::uint64_t> free_bytes_in_current_folder();

// The bytes that deleting the earlier tmp.bin would free (none when it does
// not exist or has another name too). It stays on disk until the new one is
// published, so a run that does not fit may fit once it is gone.
std::uint64_t earlier_result_bytes();

// Takes an exclusive lock on the current folder, held until
// unlock_current_folder() or the end of the process; fails with one line
// when another run holds it. Locking the folder itself leaves no lock file
// behind.
std::optional<run_failure> lock_current_folder();
// Lets the next run into the folder: this run's results are in place.
void unlock_current_folder();
// Fails with lock_current_folder()'s line when another run holds the
// folder now. The lock is taken and let go at once, so a run that takes it
// meanwhile waits out that moment (a refused lock is tried again for a few
// scheduler time slices before it counts as held); a folder that cannot be
// locked at all is left for lock_current_folder() to refuse.
std::optional<run_failure> check_folder_not_busy();

// Whether `name` has the form of a temporary only a run creates:
// tmp.bin.<digits>.part, tmp.bin.<digits>.old,
// statistika_medzier.txt.<digits>.part or statistika_medzier.txt.<digits>.done,
// tmp_thread_<digits>.bin, the worker files of older versions, or what
// Open MPI's I/O leaves beside prvosito-mpi's tmp.bin.<digits>.part:
// <that>.locktest.<digits>, <that>.data.<digits>, <that>.metadata.<digits>
// and <that>-<digits>-<digits>.lock.
bool is_run_temporary_name(std::string_view name);
// Finishes or rolls back the publication of a run killed in the middle of
// it, then removes every file of the current folder whose name is a run
// temporary. Called with the folder lock held, when such files can only be
// left by a run that was killed. Fails when a publication cannot be settled
// or a temporary cannot be removed; a folder under such a name is no
// temporary and stays.
std::optional<run_failure> remove_stale_run_files();

// The temporary files of one run: the staging names of its results, the
// open staging prime file and the second name of the earlier tmp.bin.
// remove_all() deletes whichever exist; it is also what an interrupting
// signal runs, so it only uses async-signal-safe calls on names prepared in
// advance.
class run_files {
public:
    run_files();
    ~run_files();  // closes the staging prime file's descriptors if still open
    run_files(const run_files&) = delete;
    run_files& operator=(const run_files&) = delete;

    const publication_names& names() const { return names_; }
    const std::string& merged_staging_path() const { return names_.merged_staging; }
    const std::string& statistics_staging_path() const { return names_.statistics_staging; }

    // Creates the staging prime file and reserves `bytes` for it, so that a
    // disk too small fails here rather than half-way, and the workers can
    // write their parts in any order. Its descriptor stays open for them.
    std::optional<run_failure> create_merged_staging(std::int64_t bytes);
    int merged_staging_fd() const { return merged_fd_; }
    // Opens the staging prime file a second time for writes past the page
    // cache; where the file system takes none, merged_direct_fd() stays -1.
    std::optional<run_failure> open_merged_direct();
    int merged_direct_fd() const { return merged_direct_fd_; }
    // Closes the staging prime file, reporting a late write error.
    std::optional<run_failure> close_merged_staging();
    // Deletes the staging files and the earlier tmp.bin's second name,
    // whichever exist. A file that cannot be deleted is a failure. After a
    // publication that could be neither finished nor rolled back, the names
    // that let the next run settle it stay.
    std::optional<run_failure> remove_all();
    // The same for a signal handler: async-signal-safe, and a file that
    // stays is named on standard error without the system's reason.
    void remove_all_from_signal() noexcept;
    // Deletes the earlier tmp.bin's second name once the new pair is
    // published; its blocks are freed in the background. The run has
    // succeeded by then, so a name that stays is no failure: the answer is
    // the "Pozor: ..." line that names it, its size and why, and the next
    // run removes it.
    std::optional<std::string> remove_earlier_result();

    // For the publication: the earlier result's second name exists, and
    // whether the names for the next run to settle must stay.
    void set_earlier_result_linked(bool linked) { earlier_linked_.store(linked); }
    void keep_names_for_recovery() { keep_for_recovery_.store(true); }

private:
    struct refusal {
        const std::string* path = nullptr;
        int error = 0;
    };
    refusal remove_every_file() noexcept;

    publication_names names_;
    std::atomic<bool> earlier_linked_{false};
    std::atomic<bool> keep_for_recovery_{false};
    int merged_fd_ = -1;
    int merged_direct_fd_ = -1;
};

// `first` with the failure to remove a temporary added to its line, so
// that a failed run still says one thing on one line.
run_failure with_removal_failure(run_failure first, const std::optional<run_failure>& removal);

// Publishes both results (publication.hpp) with the cleanup signals held
// off throughout, so an interrupt leaves the earlier pair or the new pair,
// never one of each; a refused rename leaves the earlier pair. On success
// the earlier tmp.bin may still have its second name, for
// remove_earlier_result(). `durable`: the folder is synced once the new
// tmp.bin has its name, before the statistics replace the earlier ones, and
// a failed sync rolls back too.
std::optional<run_failure> publish_results(run_files& files, bool durable = false);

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
