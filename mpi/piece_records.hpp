// The journal of a run that several processes share. Rank 0 keeps it
// (journal_keeper.hpp), beside the staging file it holds; every other
// process's workers hand their pieces' records here, and they travel to
// rank 0 while the workers sieve, so that a job stopped at any moment
// leaves a journal that claims what every process has written.
//
// A record claims only values its own process has written; in a durable
// run that process first puts its writes on the disk (fdatasync of its own
// descriptor), since rank 0's sync would not cover another host's writes.
// The records go at the journal's pace (the first at once), the latest of
// each piece together, on a communicator of their own. A worker never waits for rank 0: a send
// still under way, or MPI taken by another call, leaves the records for
// the next turn. Rank 0 takes what has arrived whenever one of its own
// workers hands on a record, and, once its workers are done, everything
// until each other process says it has sent its last, saving the journal
// at its pace meanwhile and as each one is done.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <mpi.h>

#include "journal_keeper.hpp"
#include "mpi_world.hpp"
#include "piece_progress.hpp"
#include "shared_staging.hpp"

namespace prvosito {

class piece_records final : public progress_journal {
public:
    // Collective: duplicates the world's communicator. On rank 0 `keeper`
    // takes every record; on the others, `durable_staging` (null in a run
    // that is not durable) is synced before each send.
    piece_records(const mpi_world& world, journal_keeper* keeper, const shared_staging_file* durable_staging);
    piece_records(const piece_records&) = delete;
    piece_records& operator=(const piece_records&) = delete;

    std::optional<run_failure> note(int piece, const piece_progress& progress) override;
    // Collective, after the region: every other process sends what it has
    // left and says it is done, rank 0 takes all of it, and the
    // communicator is freed, so that nothing is pending at MPI_Finalize.
    std::optional<run_failure> settle();

private:
    std::optional<run_failure> note_on_lead(int piece, const piece_progress& progress);
    std::optional<run_failure> note_elsewhere(int piece, const piece_progress& progress);
    // Rank 0: the records that have arrived, taken without waiting for MPI.
    std::optional<run_failure> take_arrived();
    std::optional<run_failure> take_message(const std::vector<std::int64_t>& words, int sender);
    // Elsewhere: the pending records sent, unless a send is under way.
    std::optional<run_failure> send_pending(bool last);
    std::vector<std::int64_t> take_pending();

    std::mutex& calls_;
    const mpi_world& world_;
    journal_keeper* const keeper_;                   // rank 0's
    const shared_staging_file* const staging_;       // the others', when durable
    MPI_Comm records_ = MPI_COMM_NULL;
    std::mutex pending_mutex_;                       // over pending_
    std::map<int, piece_progress> pending_;          // the latest record of each piece not yet sent
    std::mutex send_mutex_;                          // one sender at a time, over what follows
    std::vector<std::int64_t> sending_;              // the words of the send under way
    MPI_Request send_ = MPI_REQUEST_NULL;
    double last_send_ = 0;
    bool sent_before_ = false;  // the first records go at once
};

}  // namespace prvosito
