// How the processes of prvosito-mpi share one run: the answers go from the
// first process to all, the workers of all processes take the slices in
// process order, every process writes its slices' primes into one shared
// staging file with MPI-IO, and the counts and gaps come back to the first
// process, which publishes. Every stage that can fail ends in one
// collective exchange that tells every process the first failure, so all
// of them fail together, and none publishes on a partial success; a
// failure inside the parallel region also stops every process's workers
// at once. The engine knows nothing of this: it gets its share of the
// slices, a writer for the shared file and a way to hear of the others'
// failures.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <mpi.h>

#include "file_io.hpp"
#include "worker.hpp"

namespace prvosito {

// MPI for the whole process: started by the constructor, ended by the
// destructor. The workers write from inside the parallel region: with
// MPI_THREAD_MULTIPLE several of them at once, each through a file handle
// of its own; where the library gives only MPI_THREAD_SERIALIZED, one at a
// time. Every other call of MPI from the region (the look for failure
// notices) takes `calls()`.
class mpi_world {
public:
    mpi_world(int& argc, char**& argv);
    ~mpi_world();
    mpi_world(const mpi_world&) = delete;
    mpi_world& operator=(const mpi_world&) = delete;

    int rank() const { return rank_; }
    int size() const { return size_; }
    bool is_lead() const { return rank_ == 0; }
    // Whether threads may call MPI at the same time (MPI_THREAD_MULTIPLE).
    bool threads_at_once() const { return threads_at_once_; }
    // Set when the library cannot give the thread support the run needs.
    const std::optional<run_failure>& start_failure() const { return start_failure_; }
    // Held by every call of MPI from inside the parallel region that may
    // not run beside another.
    std::mutex& calls() const { return calls_; }

private:
    int rank_ = 0;
    int size_ = 1;
    bool threads_at_once_ = false;
    std::optional<run_failure> start_failure_;
    mutable std::mutex calls_;
};

// Collective: every process gets the failure of the lowest-ranked process
// that has one, or nothing when none has. The one exchange that decides
// whether the run goes on.
std::optional<run_failure> agree_on_failure(const mpi_world& world, const std::optional<run_failure>& local);

// The dialogue's outcome, sent from the first process to all.
struct run_answers {
    bool accepted = false;
    std::int64_t target_count = 0;
    int cpu_percent = 0;
};
void share_answers(run_answers& answers);

// Text of the first process, sent to all (the staging file's name).
void share_text(std::string& text);

// Which slices each process's workers take: the workers of all processes,
// in process order, so that the slices are those of one process with
// `total_workers` workers.
struct worker_shares {
    int total_workers = 0;
    int total_max_threads = 0;  // the sum of every process's OpenMP maximum
    slice_share own;            // this process's slices
};
// Collective; `workers` and `max_threads` are this process's own.
worker_shares share_workers(const mpi_world& world, int workers, int max_threads);

// Collective: how many processes of the job run on this process's machine
// (those that can share memory with it), this one included.
int processes_on_this_machine();

// Collective: the placement of `slice_count` slices, each process counting
// its part of the borders on `threads` threads and the counts exchanged,
// so that every process holds the same whole placement; a failed count
// fails every process.
placement_outcome place_slices_together(const mpi_world& world, std::int64_t target_count, std::int64_t search_bound,
                                        int slice_count, int threads);

// The staging result opened by every process, written at known offsets
// with independent (not collective) writes: a process writes when its
// workers have values, never waiting for the others. Open MPI's I/O lets
// one call at a time through a file handle, so a process whose library
// allows threads at once opens the file once per concurrent writer and
// lends each write a free handle: one handle would make every process
// write like a single thread.
class shared_result {
public:
    // Not closed by a destructor: closing is collective, and after a
    // failed open some processes may hold the file and others not.
    explicit shared_result(const mpi_world& world) : world_(world) {}
    shared_result(const shared_result&) = delete;
    shared_result& operator=(const shared_result&) = delete;

    // Collective: opens `path`, which the first process created, once for
    // each of this process's `writers` that may write at once (as often
    // as the process with the most, so that every process opens alike).
    std::optional<run_failure> open(const std::string& path, int writers);
    // Collective: waits until this process's writes are on the disk
    // (MPI_File_sync on every handle), for a durable run.
    std::optional<run_failure> sync();
    // Collective: closes the file, reporting a failed close.
    std::optional<run_failure> close();
    // What the workers write through.
    result_file as_result_file(const std::string& path) { return {-1, path, &write_at, this}; }

private:
    static bool write_at(void* context, const void* data, std::size_t bytes, std::int64_t offset);
    MPI_File borrow_handle();
    void return_handle(MPI_File handle);

    const mpi_world& world_;
    std::vector<MPI_File> handles_;  // all that are open
    std::vector<MPI_File> free_;     // those no write holds; under lending_
    std::mutex lending_;
    std::condition_variable returned_;
    std::string path_;  // for messages
};

// The early stop of every process when one fails inside the parallel
// region: without it, the others would sieve their whole slices before the
// agreement after the region tells them the run is lost. Each process
// posts one receive for a notice before the region; the first of its
// workers to fail sends a notice to every other process, and the workers
// look for one once per segment. Notices travel on a communicator of
// their own, so that they cannot meet any other message.
class failure_notices {
public:
    // Collective: duplicates the world's communicator and posts the receive.
    explicit failure_notices(const mpi_world& world);
    failure_notices(const failure_notices&) = delete;
    failure_notices& operator=(const failure_notices&) = delete;

    // What the workers are given; valid until settle().
    peer_stop as_peer_stop() { return {&tell, &heard, this}; }
    // Collective, after the region: every notice sent is received and every
    // send completed (the receive no notice came for is cancelled), and the
    // communicator freed, so that nothing is pending at MPI_Finalize.
    void settle();

private:
    static void tell(void* context);
    static bool heard(void* context);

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

// What the first process needs of every process's slices and gaps.
struct job_totals {
    gap_histogram gap_counts{};
    std::vector<std::int64_t> found;        // per slice
    std::vector<std::int64_t> last_values;  // per slice
    int started_workers = 0;
};
// Collective: sums this process's gaps, counts and started workers into
// the first process's totals; `outcomes` holds every slice, those of other
// processes untouched. Meaningful on the first process only.
job_totals gather_totals(const gap_histogram& gap_counts, const std::vector<worker_outcome>& outcomes,
                         int started_workers);

}  // namespace prvosito
