// The early stop of every process when one fails inside the parallel
// region: without it, the others would sieve their whole slices before the
// agreement after the region tells them the run is lost. Each process
// posts one receive for a notice before the region; the first of its
// workers to fail sends a notice to every other process, and the workers
// look for one once per segment. Notices travel on a communicator of
// their own, so that they cannot meet any other message.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <mpi.h>

#include "mpi_world.hpp"
#include "worker.hpp"

namespace prvosito {

class failure_notices final : public run_peers {
public:
    // Collective: duplicates the world's communicator and posts the receive.
    explicit failure_notices(const mpi_world& world);
    failure_notices(const failure_notices&) = delete;
    failure_notices& operator=(const failure_notices&) = delete;

    // What the workers call, until settle().
    void tell_failure() override;
    bool heard_failure() override;
    // Collective, after the region: every notice sent is received and every
    // send completed (the receive no notice came for is cancelled), and the
    // communicator freed, so that nothing is pending at MPI_Finalize.
    void settle();

private:
    std::mutex& calls_;
    const int rank_;
    MPI_Comm notices_ = MPI_COMM_NULL;
    MPI_Request receive_ = MPI_REQUEST_NULL;
    std::vector<MPI_Request> sends_;  // one per other process, sized before the region
    char received_ = 0;
    const char notice_ = 1;
    bool told_ = false;               // under calls_
    std::atomic<bool> heard_{false};  // set once the receive completed
};

}  // namespace prvosito
