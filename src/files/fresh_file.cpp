// The hold is kept to system calls alone, so that it never waits on a lock
// (malloc's, say) that an interrupted thread holds; the failure is worded
// after it.
#include "fresh_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cleanup.hpp"
#include "file_io.hpp"

namespace prvosito {

namespace {

// 0, or the errno of the name that could not be cleared.
int clear_name_unheld(const std::string& path)
{
    return ::unlink(path.c_str()) != 0 && errno != ENOENT ? errno : 0;
}

// The descriptor, or -errno.
int create_file_unheld(const std::string& path, unsigned mode)
{
    if (const int error = clear_name_unheld(path)) return -error;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    return fd >= 0 ? fd : -errno;
}

}  // namespace

std::optional<int> create_fresh_file(const std::string& path, unsigned mode, run_failure& failure)
{
    int fd_or_error = 0;
    {
        const cleanup_hold hold;
        fd_or_error = create_file_unheld(path, mode);
    }
    if (fd_or_error >= 0) return fd_or_error;
    failure = file_failure("nepodarilo sa vytvorit subor", path, -fd_or_error);
    return std::nullopt;
}

std::optional<run_failure> clear_fresh_name(const std::string& path)
{
    int error = 0;
    {
        const cleanup_hold hold;
        error = clear_name_unheld(path);
    }
    if (error == 0) return std::nullopt;
    return file_failure("nepodarilo sa vytvorit subor", path, error);
}

std::optional<int> open_created_fresh_file(const std::string& path, run_failure& failure)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        failure = file_failure("nepodarilo sa otvorit subor", path, errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        failure = file_failure("nepodarilo sa otvorit subor", path, errno);
    } else if (!S_ISREG(info.st_mode) || info.st_size != 0 || info.st_nlink != 1 || info.st_uid != ::geteuid()) {
        failure = run_failure{"subor " + path + " uz nie je novy prazdny subor tohto behu"};
    } else {
        return fd;
    }
    ::close(fd);
    return std::nullopt;
}

}  // namespace prvosito
