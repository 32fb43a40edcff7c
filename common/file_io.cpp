// Every transfer loops until its last byte or a real error: a short
// write or read is carried on, an interrupted call tried again.
#include "file_io.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace prvosito {

run_failure file_failure(const std::string& action, const std::string& path, int error_number)
{
    return run_failure{action + " " + path, error_number};
}

bool write_all(int fd, const void* data, std::size_t bytes)
{
    const char* next = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t done = ::write(fd, next, bytes);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += done;
        bytes -= static_cast<std::size_t>(done);
    }
    return true;
}

bool pwrite_all(int fd, const void* data, std::size_t bytes, std::int64_t offset)
{
    const char* next = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t done = ::pwrite(fd, next, bytes, offset);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += done;
        offset += done;
        bytes -= static_cast<std::size_t>(done);
    }
    return true;
}

bool pread_all(int fd, void* data, std::size_t bytes, std::int64_t offset)
{
    char* next = static_cast<char*>(data);
    while (bytes > 0) {
        const ssize_t done = ::pread(fd, next, bytes, offset);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (done == 0) {
            errno = 0;  // the file ended early: the caller reports it as incomplete
            return false;
        }
        next += done;
        offset += done;
        bytes -= static_cast<std::size_t>(done);
    }
    return true;
}

std::optional<run_failure> close_file(int fd, const std::string& path)
{
    if (::close(fd) != 0 && errno != EINTR) {
        return file_failure("nepodarilo sa zatvorit subor", path, errno);
    }
    return std::nullopt;
}

std::optional<run_failure> secure_standard_streams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is `fd` itself, as the lower ones are open.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened < 0) return file_failure("nepodarilo sa otvorit subor", "/dev/null", errno);
        if (opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit (ulimit -f) then fails the write with EFBIG, which
    // takes the ordinary failure path, instead of killing the process with
    // every temporary left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    return std::nullopt;
}

}  // namespace prvosito
