// A worker whose note finds a save due but another worker saving goes on
// sieving: that save, or the next, takes its record. The records are
// copied into words under their own lock, and the file is written outside
// it, so the other workers wait for a copy at most, never for the disk.
#include "journal_keeper.hpp"

#include <utility>
#include <vector>

#include <omp.h>

#include "durability.hpp"
#include "journal_file.hpp"
#include "tunables.hpp"

namespace prvosito {

journal_keeper::journal_keeper(run_files& files, stopped_run run, bool durable, const char* hint)
    : files_(files),
      run_(std::move(run)),
      durable_(durable),
      hint_(hint),
      pace_seconds_(durable ? JOURNAL_DURABLE_SAVE_SECONDS : JOURNAL_SAVE_SECONDS)
{
}

bool journal_keeper::save_due() const
{
    return omp_get_wtime() - last_save_.load(std::memory_order_relaxed) >= pace_seconds_;
}

std::optional<run_failure> journal_keeper::note(int piece, const piece_progress& progress)
{
    {
        const std::lock_guard<std::mutex> lock(records_mutex_);
        run_.resume.pieces[static_cast<std::size_t>(piece)] = progress;
    }
    noted_since_save_.store(true, std::memory_order_relaxed);
    // A piece's last record waits for the next save (the final one at the
    // latest), so that a short run saves its journal exactly twice.
    if (progress.done || !save_due()) return std::nullopt;
    const std::unique_lock<std::mutex> saving(save_mutex_, std::try_to_lock);
    if (!saving.owns_lock() || !save_due()) return std::nullopt;
    return save_held();
}

std::optional<run_failure> journal_keeper::save()
{
    const std::lock_guard<std::mutex> saving(save_mutex_);
    return save_held();
}

std::optional<run_failure> journal_keeper::save_if_due()
{
    if (!noted_since_save_.load(std::memory_order_relaxed) || !save_due()) return std::nullopt;
    const std::unique_lock<std::mutex> saving(save_mutex_, std::try_to_lock);
    if (!saving.owns_lock() || !save_due()) return std::nullopt;
    return save_held();
}

std::optional<run_failure> journal_keeper::save_held()
{
    last_save_.store(omp_get_wtime(), std::memory_order_relaxed);
    std::vector<std::int64_t> words;
    {
        const std::lock_guard<std::mutex> lock(records_mutex_);
        words = journal_words(run_);
        noted_since_save_.store(false, std::memory_order_relaxed);
    }
    // The words claim what was written before they were taken.
    if (durable_) {
        if (auto failure = sync_data(files_.prime_staging_fd(), files_.prime_staging_path())) return failure;
    }
    if (auto failure = save_journal(files_.resumable(), words, durable_)) return failure;
    files_.set_resumable(true, hint_);
    return std::nullopt;
}

}  // namespace prvosito
