// Nothing is allocated between the first failure and the notice it
// sends, since the failure may be a lack of memory.
#include "failure_notices.hpp"

namespace prvosito {

namespace {

// The one tag of the failure notices, on their own communicator.
constexpr int NOTICE_TAG = 1;

}  // namespace

failure_notices::failure_notices(const mpi_world& world)
    : calls_(world.calls()), rank_(world.rank()), sends_(static_cast<std::size_t>(world.size() - 1), MPI_REQUEST_NULL)
{
    MPI_Comm_dup(MPI_COMM_WORLD, &notices_);
    MPI_Irecv(&received_, 1, MPI_CHAR, MPI_ANY_SOURCE, NOTICE_TAG, notices_, &receive_);
}

// Sends once per process, whichever of its workers fails first; nothing is
// allocated here, since the failure may be a lack of memory.
void failure_notices::tell_failure()
{
    const std::lock_guard<std::mutex> one_caller(calls_);
    if (told_) return;
    told_ = true;
    const int processes = static_cast<int>(sends_.size()) + 1;
    MPI_Request* next_send = sends_.data();
    for (int other = 0; other < processes; ++other) {
        if (other != rank_) MPI_Isend(&notice_, 1, MPI_CHAR, other, NOTICE_TAG, notices_, next_send++);
    }
}

// A worker that finds MPI taken by another (a write, mostly) does not wait
// for it: it looks again after its next segment.
bool failure_notices::heard_failure()
{
    if (heard_.load(std::memory_order_relaxed)) return true;
    const std::unique_lock<std::mutex> one_caller(calls_, std::try_to_lock);
    if (!one_caller.owns_lock()) return false;
    int arrived = 0;
    MPI_Test(&receive_, &arrived, MPI_STATUS_IGNORE);
    if (arrived != 0) heard_.store(true, std::memory_order_relaxed);
    return arrived != 0;
}

void failure_notices::settle()
{
    // Every process that told sent one notice to each other process: a
    // process expects one from each of them but it
    const int told_here = told_ ? 1 : 0;
    int told_in_all = 0;
    MPI_Allreduce(&told_here, &told_in_all, 1, MPI_INT, MPI_SUM, notices_);
    int expected = told_in_all - told_here;
    if (heard_.load(std::memory_order_relaxed)) {
        --expected;  // the receive took one already
    } else if (expected > 0) {
        MPI_Wait(&receive_, MPI_STATUS_IGNORE);
        --expected;
    } else {
        MPI_Cancel(&receive_);
        MPI_Wait(&receive_, MPI_STATUS_IGNORE);
    }
    for (; expected > 0; --expected) {
        MPI_Recv(&received_, 1, MPI_CHAR, MPI_ANY_SOURCE, NOTICE_TAG, notices_, MPI_STATUS_IGNORE);
    }
    MPI_Waitall(static_cast<int>(sends_.size()), sends_.data(), MPI_STATUSES_IGNORE);
    MPI_Comm_free(&notices_);
}

}  // namespace prvosito
