// Each call is the system's own, made once: a sync that fails is a
// failed write and is never tried again.
#include "durability.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace prvosito {

namespace {

run_failure sync_failure(const std::string& what, int error)
{
    return file_failure("nepodarilo sa zapisat na disk", what, error);
}

}  // namespace

std::optional<run_failure> start_write_back(int fd, std::int64_t offset, std::int64_t bytes, const std::string& path)
{
    if (::sync_file_range(fd, offset, bytes, SYNC_FILE_RANGE_WRITE) == 0) return std::nullopt;
    return sync_failure("subor " + path, errno);
}

std::optional<run_failure> sync_data(int fd, const std::string& path)
{
    if (::fdatasync(fd) == 0) return std::nullopt;
    return sync_failure("subor " + path, errno);
}

int current_folder_sync_error()
{
    const int fd = ::open(CURRENT_FOLDER, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    // A folder opened for reading holds no data for close to report.
    ::close(fd);
    return error;
}

std::optional<run_failure> sync_current_folder()
{
    if (const int error = current_folder_sync_error()) return folder_sync_failure(error);
    return std::nullopt;
}

run_failure folder_sync_failure(int error)
{
    return sync_failure(std::string("priecinok ") + CURRENT_FOLDER, error);
}

}  // namespace prvosito
