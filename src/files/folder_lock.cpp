// The descriptor of the lock is the process's for as long as the lock is
// held; closing it (or the process's end) lets the folder go.
#include "folder_lock.hpp"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "file_io.hpp"

namespace prvosito {

namespace {

int folder_lock_fd = -1;

// How long a refused lock is tried again, in milliseconds: another run's
// look at the folder (check_folder_not_busy) holds it for two system
// calls, which a preempted process stretches to a few scheduler time
// slices (4 ms each at 250 Hz), while a run holds it for as long as it
// sieves.
constexpr int FOLDER_LOCK_PATIENCE_MS = 50;

run_failure folder_busy()
{
    return run_failure{"v tomto priecinku prave bezi iny vypocet prvosita."};
}

// 0 once `fd` holds the folder's exclusive lock, or the errno of the refusal.
int lock_error(int fd)
{
    for (int waited = 0;; ++waited) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK || waited == FOLDER_LOCK_PATIENCE_MS) return errno;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

std::optional<run_failure> lock_current_folder()
{
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return file_failure("nepodarilo sa otvorit priecinok", ".", errno);
    const int error = lock_error(fd);
    if (error == 0) {
        folder_lock_fd = fd;
        return std::nullopt;
    }
    ::close(fd);
    if (error == EWOULDBLOCK) return folder_busy();
    return file_failure("nepodarilo sa zamknut priecinok", ".", error);
}

std::optional<run_failure> check_folder_not_busy()
{
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const bool busy = lock_error(fd) == EWOULDBLOCK;
    ::close(fd);  // lets go of the lock, if taken
    if (busy) return folder_busy();
    return std::nullopt;
}

void unlock_current_folder()
{
    // Closing the last descriptor of the lock releases it even when close
    // reports an error, and a folder opened for reading holds no data.
    if (folder_lock_fd >= 0) ::close(folder_lock_fd);
    folder_lock_fd = -1;
}

}  // namespace prvosito
