// The finalize is the one place where the job's end can go wrong after a
// complete run: mpirun must see every process finalize before it ends, or
// it reports the run as one that exited improperly.
#include "mpi_world.hpp"

#include <chrono>
#include <thread>

#include "tunables.hpp"

namespace prvosito {

mpi_world::mpi_world(int& argc, char**& argv)
{
    int provided = MPI_THREAD_SINGLE;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    if (provided < MPI_THREAD_SERIALIZED) {
        start_failure_ = run_failure{"kniznica MPI nedovoli volania z vlakien vypoctu (MPI_THREAD_SERIALIZED)."};
    }
}

mpi_world::~mpi_world()
{
    // Every process reaches the finalize at once, so that its time is the
    // daemon's answer alone, not the wait for rank 0's exit pause. PMIx
    // lets a process go after 2 s without an answer; one that then exits
    // at once may end before its daemon noted the finalize (see
    // MPI_UNANSWERED_FINALIZE_STAY_MS).
    MPI_Barrier(MPI_COMM_WORLD);
    const auto start = std::chrono::steady_clock::now();
    MPI_Finalize();
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(MPI_UNANSWERED_FINALIZE_MS)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(MPI_UNANSWERED_FINALIZE_STAY_MS));
    }
}

}  // namespace prvosito
