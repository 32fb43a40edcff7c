#include "mpi_run.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "tunables.hpp"

namespace prvosito {

namespace {

constexpr int LEAD = 0;
// PMIx 4.2 gives up waiting for the daemon's answer to a finalize after
// 2 s (measured: MPI_Finalize returned after 2.007 to 2.012 s when the
// daemon's calls were slowed); a normal finalize takes 0.05 s.
constexpr auto UNANSWERED_FINALIZE = std::chrono::milliseconds(1950);
// The one tag of the failure notices, on their own communicator.
constexpr int NOTICE_TAG = 1;

// The errno closest to an MPI-IO error class, for the failure's wording.
int errno_of_mpi_error(int error)
{
    int error_class = MPI_ERR_OTHER;
    MPI_Error_class(error, &error_class);
    switch (error_class) {
    case MPI_ERR_NO_SPACE: return ENOSPC;
    case MPI_ERR_QUOTA: return EDQUOT;
    case MPI_ERR_READ_ONLY: return EROFS;
    case MPI_ERR_ACCESS: return EACCES;
    case MPI_ERR_NO_SUCH_FILE: return ENOENT;
    default: return EIO;
    }
}

// The system's own reason when the library left one (its POSIX layer sets
// errno on the calling thread), else the error class's.
int reason_of_mpi_error(int error, int errno_after)
{
    return errno_after != 0 ? errno_after : errno_of_mpi_error(error);
}

// Open MPI's I/O opens a shared file pointer with every file, which this
// program never uses (it writes at explicit offsets). Its components cost
// at the close: "sm" (processes of one machine) keeps a mapped file in the
// session directory and "lockedfile" (across machines) a lock file beside
// the result, and closing either waits behind the result's write-back
// where that shares the disk. "individual" keeps two empty files per
// process beside the result, which cost nothing, so the program chooses it
// for itself, before MPI starts, unless the user chose. No component at
// all is no choice: the open then fails.
constexpr const char* SHARED_POINTER_CHOICE = "OMPI_MCA_sharedfp";
constexpr const char* SHARED_POINTER_COMPONENT = "individual";

void choose_shared_file_pointer()
{
#ifdef OPEN_MPI
    ::setenv(SHARED_POINTER_CHOICE, SHARED_POINTER_COMPONENT, 0);
#endif
}

// The two files of "individual" (<file>.data.<rank>, <file>.metadata.<rank>)
// would outlive a process that a signal ends, so they lose their names as
// soon as the file is open: the component goes on with its descriptors,
// and the removal it tries at the close finds nothing, which it ignores.
void unname_shared_pointer_files(const std::string& path, int rank)
{
    const char* chosen = std::getenv(SHARED_POINTER_CHOICE);
    if (chosen == nullptr || std::string_view(chosen) != SHARED_POINTER_COMPONENT) return;
    for (const char* kind : {".data.", ".metadata."}) ::unlink((path + kind + std::to_string(rank)).c_str());
}

}  // namespace

mpi_world::mpi_world(int& argc, char**& argv)
{
    choose_shared_file_pointer();
    int provided = MPI_THREAD_SINGLE;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    threads_at_once_ = provided >= MPI_THREAD_MULTIPLE;
    if (provided < MPI_THREAD_SERIALIZED) {
        start_failure_ = run_failure{"Chyba: kniznica MPI nedovoli volania z vlakien vypoctu (MPI_THREAD_SERIALIZED)."};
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
    if (std::chrono::steady_clock::now() - start >= UNANSWERED_FINALIZE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(MPI_UNANSWERED_FINALIZE_STAY_MS));
    }
}

std::optional<run_failure> agree_on_failure(const mpi_world& world, const std::optional<run_failure>& local)
{
    const int mine = local ? world.rank() : world.size();
    int first = world.size();
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first == world.size()) return std::nullopt;
    std::string message = local && first == world.rank() ? local->message : std::string();
    int length = static_cast<int>(std::min<std::size_t>(message.size(), INT_MAX));
    MPI_Bcast(&length, 1, MPI_INT, first, MPI_COMM_WORLD);
    message.resize(static_cast<std::size_t>(length));
    MPI_Bcast(message.data(), length, MPI_CHAR, first, MPI_COMM_WORLD);
    return run_failure{std::move(message)};
}

void share_answers(run_answers& answers)
{
    std::int64_t fields[3] = {answers.accepted ? 1 : 0, answers.target_count, answers.cpu_percent};
    MPI_Bcast(fields, 3, MPI_INT64_T, LEAD, MPI_COMM_WORLD);
    answers = {fields[0] != 0, fields[1], static_cast<int>(fields[2])};
}

void share_text(std::string& text)
{
    int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    MPI_Bcast(&length, 1, MPI_INT, LEAD, MPI_COMM_WORLD);
    text.resize(static_cast<std::size_t>(length));
    MPI_Bcast(text.data(), length, MPI_CHAR, LEAD, MPI_COMM_WORLD);
}

worker_shares share_workers(const mpi_world& world, int workers, int max_threads)
{
    const int mine[2] = {workers, max_threads};
    std::vector<int> all(2 * static_cast<std::size_t>(world.size()));
    MPI_Allgather(mine, 2, MPI_INT, all.data(), 2, MPI_INT, MPI_COMM_WORLD);
    worker_shares shares;
    for (int r = 0; r < world.size(); ++r) {
        const int rank_workers = all[2 * static_cast<std::size_t>(r)];
        if (r == world.rank()) shares.own = {shares.total_workers, shares.total_workers + rank_workers};
        shares.total_workers += rank_workers;
        shares.total_max_threads += all[2 * static_cast<std::size_t>(r) + 1];
    }
    return shares;
}

placement_outcome place_slices_together(const mpi_world& world, std::int64_t target_count, std::int64_t search_bound,
                                        int slice_count, int threads)
{
    const run_slicing slicing{search_bound, slice_count};
    const std::vector<std::int64_t> borders = slice_borders(slicing);
    border_counts own = count_borders(borders_of_part(borders, world.rank(), world.size()), threads);
    if (auto failure = agree_on_failure(world, own.failure)) return {{}, std::move(failure)};
    std::vector<int> part_sizes, part_starts;
    for (int part = 0, start = 0; part < world.size(); ++part) {
        part_sizes.push_back(static_cast<int>(borders_in_part(borders.size(), part, world.size())));
        part_starts.push_back(start);
        start += part_sizes.back();
    }
    std::vector<std::int64_t> counts_by_part(borders.size());
    MPI_Allgatherv(own.counts.data(), static_cast<int>(own.counts.size()), MPI_INT64_T, counts_by_part.data(),
                   part_sizes.data(), part_starts.data(), MPI_INT64_T, MPI_COMM_WORLD);
    return assemble_placement(target_count, slicing, join_part_counts(counts_by_part, world.size()));
}

int processes_on_this_machine()
{
    MPI_Comm machine = MPI_COMM_NULL;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &machine);
    int processes = 1;
    if (machine != MPI_COMM_NULL) {
        MPI_Comm_size(machine, &processes);
        MPI_Comm_free(&machine);
    }
    return processes;
}

std::optional<run_failure> shared_result::open(const std::string& path, int writers)
{
    path_ = path;
    // Every process must open the file as often as the others: as often as
    // the one with the most concurrent writers needs, or once where any
    // library allows only one caller at a time.
    // One exchange finds both: the largest of the counts and, as the
    // largest of their negations, the smallest.
    const int mine = world_.threads_at_once() ? std::max(writers, 1) : -1;
    const int own[2] = {mine, -mine};
    int all[2] = {1, -1};
    MPI_Allreduce(own, all, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    const int most = all[0], least = -all[1];
    const int handles = least < 0 ? 1 : most;
    std::optional<run_failure> failure;
    for (int h = 0; h < handles; ++h) {
        errno = 0;
        MPI_File handle = MPI_FILE_NULL;
        const int error = MPI_File_open(MPI_COMM_WORLD, path.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &handle);
        const int errno_after = errno;
        if (error != MPI_SUCCESS) {
            // The open is collective, so the other processes' opens of this
            // round may have worked. The run then fails on every process
            // without closing (closing is collective, and the processes may
            // now hold different counts of handles); they go with the process.
            if (!failure) failure = file_failure("nepodarilo sa otvorit subor", path, reason_of_mpi_error(error, errno_after));
            continue;
        }
        handles_.push_back(handle);
    }
    unname_shared_pointer_files(path, world_.rank());
    free_ = handles_;
    return failure;
}

std::optional<run_failure> shared_result::sync()
{
    std::optional<run_failure> failure;
    // Every process has as many handles, so the collective calls pair up.
    // A failed sync is not tried again: the data it covered may be lost.
    for (MPI_File handle : handles_) {
        errno = 0;
        const int error = MPI_File_sync(handle);
        const int errno_after = errno;
        if (error != MPI_SUCCESS && !failure) {
            failure = file_failure("nepodarilo sa zapisat na disk subor", path_, reason_of_mpi_error(error, errno_after));
        }
    }
    return failure;
}

std::optional<run_failure> shared_result::close()
{
    std::optional<run_failure> failure;
    for (MPI_File& handle : handles_) {
        errno = 0;
        const int error = MPI_File_close(&handle);
        const int errno_after = errno;
        if (error != MPI_SUCCESS && !failure) {
            failure = file_failure("nepodarilo sa zapisat do suboru", path_, reason_of_mpi_error(error, errno_after));
        }
    }
    handles_.clear();
    free_.clear();
    return failure;
}

MPI_File shared_result::borrow_handle()
{
    std::unique_lock<std::mutex> lock(lending_);
    returned_.wait(lock, [this] { return !free_.empty(); });
    const MPI_File handle = free_.back();
    free_.pop_back();
    return handle;
}

void shared_result::return_handle(MPI_File handle)
{
    {
        const std::lock_guard<std::mutex> lock(lending_);
        free_.push_back(handle);
    }
    returned_.notify_one();
}

bool shared_result::write_at(void* context, const void* data, std::size_t bytes, std::int64_t offset)
{
    auto& self = *static_cast<shared_result*>(context);
    // An MPI count is an int: large writes go in pieces of at most 1 GiB.
    constexpr std::size_t piece_limit = std::size_t{1} << 30;
    const auto* next = static_cast<const char*>(data);
    // Without threads at once, the one handle is also the one caller of MPI.
    std::unique_lock<std::mutex> one_caller(self.world_.calls(), std::defer_lock);
    if (!self.world_.threads_at_once()) one_caller.lock();
    const MPI_File handle = self.borrow_handle();
    bool written_all = true;
    while (bytes > 0) {
        const int piece = static_cast<int>(std::min(bytes, piece_limit));
        MPI_Status status;
        errno = 0;
        const int error = MPI_File_write_at(handle, offset, next, piece, MPI_BYTE, &status);
        const int errno_after = errno;
        int written = 0;
        if (error == MPI_SUCCESS) MPI_Get_count(&status, MPI_BYTE, &written);
        if (error != MPI_SUCCESS || written <= 0) {
            errno = error != MPI_SUCCESS ? reason_of_mpi_error(error, errno_after) : EIO;
            written_all = false;
            break;
        }
        next += written;
        offset += written;
        bytes -= static_cast<std::size_t>(written);
    }
    const int reason = errno;
    self.return_handle(handle);
    errno = reason;
    return written_all;
}

failure_notices::failure_notices(const mpi_world& world)
    : calls_(world.calls()), rank_(world.rank()), sends_(static_cast<std::size_t>(world.size() - 1), MPI_REQUEST_NULL)
{
    MPI_Comm_dup(MPI_COMM_WORLD, &notices_);
    MPI_Irecv(&received_, 1, MPI_CHAR, MPI_ANY_SOURCE, NOTICE_TAG, notices_, &receive_);
}

// Sends once per process, whichever of its workers fails first; nothing is
// allocated here, since the failure may be a lack of memory.
void failure_notices::tell(void* context)
{
    auto& self = *static_cast<failure_notices*>(context);
    const std::lock_guard<std::mutex> one_caller(self.calls_);
    if (self.told_) return;
    self.told_ = true;
    const int processes = static_cast<int>(self.sends_.size()) + 1;
    MPI_Request* next_send = self.sends_.data();
    for (int other = 0; other < processes; ++other) {
        if (other != self.rank_) MPI_Isend(&self.notice_, 1, MPI_CHAR, other, NOTICE_TAG, self.notices_, next_send++);
    }
}

// A worker that finds MPI taken by another (a write, mostly) does not wait
// for it: it looks again after its next segment.
bool failure_notices::heard(void* context)
{
    auto& self = *static_cast<failure_notices*>(context);
    if (self.heard_.load(std::memory_order_relaxed)) return true;
    const std::unique_lock<std::mutex> one_caller(self.calls_, std::try_to_lock);
    if (!one_caller.owns_lock()) return false;
    int arrived = 0;
    MPI_Test(&self.receive_, &arrived, MPI_STATUS_IGNORE);
    if (arrived != 0) self.heard_.store(true, std::memory_order_relaxed);
    return arrived != 0;
}

void failure_notices::settle()
{
    // Every process that told sent one notice to each other process: a
    // process expects one from each of them but itself.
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

job_totals gather_totals(const gap_histogram& gap_counts, const std::vector<worker_outcome>& outcomes,
                         int started_workers)
{
    job_totals totals;
    std::vector<std::int64_t> found, last_values;
    for (const worker_outcome& outcome : outcomes) {
        found.push_back(outcome.found);
        last_values.push_back(outcome.last_value);
    }
    totals.found.resize(found.size());
    totals.last_values.resize(last_values.size());
    const auto slices = static_cast<int>(found.size());
    MPI_Reduce(gap_counts.data(), totals.gap_counts.data(), GAP_BINS, MPI_INT64_T, MPI_SUM, LEAD, MPI_COMM_WORLD);
    // Each slice has one worker, so the sum is its count, and the largest
    // of the values is its last one (the others' are 0).
    MPI_Reduce(found.data(), totals.found.data(), slices, MPI_INT64_T, MPI_SUM, LEAD, MPI_COMM_WORLD);
    MPI_Reduce(last_values.data(), totals.last_values.data(), slices, MPI_INT64_T, MPI_MAX, LEAD, MPI_COMM_WORLD);
    MPI_Reduce(&started_workers, &totals.started_workers, 1, MPI_INT, MPI_SUM, LEAD, MPI_COMM_WORLD);
    return totals;
}

}  // namespace prvosito
