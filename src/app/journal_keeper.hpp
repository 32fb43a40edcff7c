// The keeper of a run's journal while it sieves: the workers hand it their
// pieces' progress (progress_journal), and it saves the journal beside the
// staging file at the pace of tunables.hpp, on the thread of whichever
// worker finds a save due, so that no thread of its own is needed.
//
// A record claims only values already written; a durable run's save first
// waits until the staging file's data are on the disk (fdatasync), so a
// journal on the disk never claims values that are not.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "piece_progress.hpp"
#include "run_files.hpp"
#include "stopped_run.hpp"

namespace prvosito {

class journal_keeper final : public progress_journal {
public:
    // Keeps the journal of `run` (its records as they stand) among `files`,
    // whose staging prime file is open; `durable`: each save is on the disk;
    // `hint`: what an interrupt says once the first save is done.
    journal_keeper(run_files& files, stopped_run run, bool durable, const char* hint = RESUME_HINT);

    std::optional<run_failure> note(int piece, const piece_progress& progress) override;
    // Saves the journal now, whatever the pace: at the start, and once the
    // workers are done. From the first save on, an interrupt leaves the
    // staging file and the journal for --pokracuj.
    std::optional<run_failure> save();
    // Saves the journal when a record came since the last save and the
    // pace allows: for a thread that waits for records from elsewhere.
    std::optional<run_failure> save_if_due();

private:
    bool save_due() const;
    std::optional<run_failure> save_held();

    run_files& files_;
    stopped_run run_;
    const bool durable_;
    const char* const hint_;
    const double pace_seconds_;
    std::mutex records_mutex_;  // over run_.resume
    std::mutex save_mutex_;     // one save at a time
    std::atomic<double> last_save_{0};
    std::atomic<bool> noted_since_save_{false};
};

}  // namespace prvosito
