// The descriptor of the lock is the process's for as long as the lock is
// held; closing it (or the process's end) lets the folder go.
#include "folder_lock.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "file_io.hpp"

namespace prvosito {

namespace {

int folder_lock_fd = -1;

run_failure folder_busy()
{
    return run_failure{"v tomto priecinku prave bezi iny vypocet prvosita."};
}

}  // namespace

std::optional<run_failure> lock_current_folder()
{
    if (folder_lock_fd >= 0) return std::nullopt;  // a second lock of this process's would refuse the first
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return file_failure("nepodarilo sa otvorit priecinok", ".", errno);
    const int error = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (error == 0) {
        folder_lock_fd = fd;
        return std::nullopt;
    }
    ::close(fd);
    if (error == EWOULDBLOCK) return folder_busy();
    return file_failure("nepodarilo sa zamknut priecinok", ".", error);
}

void unlock_current_folder()
{
    // Closing the last descriptor of the lock releases it even when close
    // reports an error, and a folder opened for reading holds no data.
    if (folder_lock_fd >= 0) ::close(folder_lock_fd);
    folder_lock_fd = -1;
}

}  // namespace prvosito
