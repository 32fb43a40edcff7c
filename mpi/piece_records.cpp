// A message is a run of records, each the piece's number and its words as
// the journal lays them out (stopped_run.hpp); the end of a process's
// records is an empty message of a tag of its own. Messages from one
// process arrive in the order it sent them, so its end comes after its
// last record.
#include "piece_records.hpp"

#include <chrono>
#include <thread>

#include <omp.h>

#include "stopped_run.hpp"
#include "tunables.hpp"

namespace prvosito {

namespace {

constexpr int LEAD = 0;
constexpr int RECORDS_TAG = 1;
constexpr int END_TAG = 2;

std::vector<std::int64_t> received(MPI_Comm records, const MPI_Status& status)
{
    int count = 0;
    MPI_Get_count(&status, MPI_INT64_T, &count);
    std::vector<std::int64_t> words(static_cast<std::size_t>(count));
    MPI_Recv(words.data(), count, MPI_INT64_T, status.MPI_SOURCE, status.MPI_TAG, records, MPI_STATUS_IGNORE);
    return words;
}

}  // namespace

piece_records::piece_records(const mpi_world& world, journal_keeper* keeper, const shared_staging_file* durable_staging)
    : calls_(world.calls()), world_(world), keeper_(keeper), staging_(durable_staging)
{
    MPI_Comm_dup(MPI_COMM_WORLD, &records_);
}

std::optional<run_failure> piece_records::note(int piece, const piece_progress& progress)
{
    return world_.is_lead() ? note_on_lead(piece, progress) : note_elsewhere(piece, progress);
}

std::optional<run_failure> piece_records::note_on_lead(int piece, const piece_progress& progress)
{
    if (auto failure = keeper_->note(piece, progress)) return failure;
    return take_arrived();
}

std::optional<run_failure> piece_records::take_arrived()
{
    std::vector<std::vector<std::int64_t>> messages;
    std::vector<int> senders;
    {
        const std::unique_lock<std::mutex> one_caller(calls_, std::try_to_lock);
        if (!one_caller.owns_lock()) return std::nullopt;
        for (;;) {
            int arrived = 0;
            MPI_Status status;
            MPI_Iprobe(MPI_ANY_SOURCE, RECORDS_TAG, records_, &arrived, &status);
            if (arrived == 0) break;
            senders.push_back(status.MPI_SOURCE);
            messages.push_back(received(records_, status));
        }
    }
    for (std::size_t m = 0; m < messages.size(); ++m) {
        if (auto failure = take_message(messages[m], senders[m])) return failure;
    }
    return std::nullopt;
}

std::optional<run_failure> piece_records::take_message(const std::vector<std::int64_t>& words, int sender)
{
    std::size_t at = 0;
    while (at < words.size()) {
        const std::int64_t piece = words[at++];
        piece_progress record;
        if (piece < 0 || piece > INT32_MAX || !read_piece_words(words, at, record)) {
            return run_failure{"proces " + std::to_string(sender) + " poslal nezmyselny zaznam useku."};
        }
        if (auto failure = keeper_->note(static_cast<int>(piece), record)) return failure;
    }
    return std::nullopt;
}

std::optional<run_failure> piece_records::note_elsewhere(int piece, const piece_progress& progress)
{
    {
        const std::lock_guard<std::mutex> lock(pending_mutex_);
        pending_.insert_or_assign(piece, progress);
    }
    return send_pending(false);
}

std::vector<std::int64_t> piece_records::take_pending()
{
    std::vector<std::int64_t> words;
    const std::lock_guard<std::mutex> lock(pending_mutex_);
    for (const auto& [piece, record] : pending_) {
        words.push_back(piece);
        append_piece_words(words, record);
    }
    pending_.clear();
    return words;
}

// The records are taken before the sync, so the sync covers every value
// they claim; a worker that finds another sending goes on sieving.
std::optional<run_failure> piece_records::send_pending(bool last)
{
    std::unique_lock<std::mutex> sender(send_mutex_, std::defer_lock);
    if (last) {
        sender.lock();
    } else if (!sender.try_lock()) {
        return std::nullopt;
    }
    const double pace = staging_ != nullptr ? JOURNAL_DURABLE_SAVE_SECONDS : JOURNAL_SAVE_SECONDS;
    if (!last && sent_before_ && omp_get_wtime() - last_send_ < pace) return std::nullopt;
    {
        std::unique_lock<std::mutex> mpi(calls_, std::defer_lock);
        if (last) {
            mpi.lock();
        } else if (!mpi.try_lock()) {
            return std::nullopt;
        }
        int sent = 1;
        if (last) {
            MPI_Wait(&send_, MPI_STATUS_IGNORE);
        } else {
            MPI_Test(&send_, &sent, MPI_STATUS_IGNORE);
        }
        if (sent == 0) return std::nullopt;
    }
    last_send_ = omp_get_wtime();
    sent_before_ = true;
    sending_ = take_pending();
    if (sending_.empty()) return std::nullopt;
    if (staging_ != nullptr) {
        if (auto failure = staging_->sync()) return failure;
    }
    const std::lock_guard<std::mutex> mpi(calls_);
    MPI_Isend(sending_.data(), static_cast<int>(sending_.size()), MPI_INT64_T, LEAD, RECORDS_TAG, records_, &send_);
    return std::nullopt;
}

std::optional<run_failure> piece_records::settle()
{
    std::optional<run_failure> failure;
    if (world_.is_lead()) {
        // Every record that arrives is taken, also after a failure, so that
        // every process's messages are received. A process that is done
        // has its pieces saved at once while others still sieve, so that a
        // job stopped now need not sieve them again (the last is saved by
        // the team, after the region).
        for (int ended = 0; ended < world_.size() - 1;) {
            int arrived = 0;
            MPI_Status status;
            MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, records_, &arrived, &status);
            if (arrived == 0) {
                // Records taken meanwhile are saved at the journal's pace.
                if (auto saved = keeper_->save_if_due(); saved && !failure) failure = saved;
                std::this_thread::sleep_for(std::chrono::milliseconds(JOURNAL_RECORDS_WAIT_MS));
                continue;
            }
            const std::vector<std::int64_t> words = received(records_, status);
            std::optional<run_failure> taken;
            if (status.MPI_TAG != END_TAG) {
                taken = take_message(words, status.MPI_SOURCE);
            } else if (++ended < world_.size() - 1 && !failure) {
                taken = keeper_->save();
            }
            if (taken && !failure) failure = taken;
        }
    } else {
        failure = send_pending(true);
        MPI_Wait(&send_, MPI_STATUS_IGNORE);
        MPI_Send(nullptr, 0, MPI_INT64_T, LEAD, END_TAG, records_);
    }
    MPI_Comm_free(&records_);
    return failure;
}

}  // namespace prvosito
