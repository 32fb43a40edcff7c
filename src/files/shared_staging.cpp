// Opened without O_CREAT and without following links: a process of the
// run writes only into the file its lead made, never a file of its own
// that a missing or swapped name would make.
#include "shared_staging.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "direct_writes.hpp"
#include "durability.hpp"
#include "file_io.hpp"

namespace prvosito {

shared_staging_file::~shared_staging_file()
{
    if (direct_fd_ >= 0) ::close(direct_fd_);
    if (fd_ >= 0) ::close(fd_);
}

std::optional<run_failure> shared_staging_file::open(const std::string& path, bool direct)
{
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) return file_failure("nepodarilo sa otvorit subor", path, errno);
    if (!direct) return std::nullopt;
    return open_for_direct_writes(fd_, path, direct_fd_);
}

std::optional<run_failure> shared_staging_file::sync() const
{
    return fd_ >= 0 ? sync_data(fd_, path_) : std::nullopt;
}

std::optional<run_failure> shared_staging_file::close()
{
    if (direct_fd_ >= 0) {
        if (auto failure = close_file(std::exchange(direct_fd_, -1), path_)) return failure;
    }
    if (fd_ < 0) return std::nullopt;
    return close_file(std::exchange(fd_, -1), path_);
}

}  // namespace prvosito
