// Open MPI's I/O lets one call at a time through a file handle, so the
// file is opened once per writer that may write at once, and every write
// borrows a free handle for its time.
#include "mpi_sink.hpp"

#include <algorithm>
#include <cerrno>

#include "file_io.hpp"
#include "open_mpi_names.hpp"
#include "tunables.hpp"

namespace prvosito {

namespace {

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

}  // namespace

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

bool shared_result::write_at(const void* data, std::size_t bytes, std::int64_t offset)
{
    // An MPI count is an int: large writes go in pieces of at most 1 GiB.
    constexpr std::size_t piece_limit = std::size_t{1} << 30;
    const auto* next = static_cast<const char*>(data);
    // Without threads at once, the one handle is also the one caller of MPI.
    std::unique_lock<std::mutex> one_caller(world_.calls(), std::defer_lock);
    if (!world_.threads_at_once()) one_caller.lock();
    const MPI_File handle = borrow_handle();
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
    return_handle(handle);
    errno = reason;
    return written_all;
}

class shared_result::writer final : public piece_writer {
public:
    explicit writer(shared_result& result) : result_(result) {}

    std::optional<run_failure> write(const void* data, std::size_t bytes, std::int64_t offset) override
    {
        if (result_.write_at(data, bytes, offset)) return std::nullopt;
        return file_failure("nepodarilo sa zapisat do suboru", result_.path_, errno);
    }

private:
    shared_result& result_;
};

write_shape shared_result::shape() const
{
    return {8, WRITE_BLOCK_BYTES};
}

std::unique_ptr<piece_writer> shared_result::writer_for_piece()
{
    return std::make_unique<writer>(*this);
}

}  // namespace prvosito
