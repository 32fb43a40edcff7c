// MPI for the whole process, started and ended once. The workers call MPI
// from inside the parallel region only to look for failure notices, one
// at a time (`calls()`), which MPI_THREAD_SERIALIZED allows.
#pragma once

#include <mutex>
#include <optional>

#include <mpi.h>

#include "run_failure.hpp"

namespace prvosito {

// Started by the constructor, ended by the destructor.
class mpi_world {
public:
    mpi_world(int& argc, char**& argv);
    ~mpi_world();
    mpi_world(const mpi_world&) = delete;
    mpi_world& operator=(const mpi_world&) = delete;

    int rank() const { return rank_; }
    int size() const { return size_; }
    bool is_lead() const { return rank_ == 0; }
    // Set when the library cannot give the thread support the run needs.
    const std::optional<run_failure>& start_failure() const { return start_failure_; }
    // Held by every call of MPI from inside the parallel region that may
    // not run beside another.
    std::mutex& calls() const { return calls_; }

private:
    int rank_ = 0;
    int size_ = 1;
    std::optional<run_failure> start_failure_;
    mutable std::mutex calls_;
};

}  // namespace prvosito
