// Two forks, so that the process that drops the file is nobody's child,
// and nothing but system calls after them, which is safe in a process
// with threads.
#include "detached_release.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace prvosito {

namespace {

// Closes every descriptor but `a` and `b` (a < b): the console's pipes and
// the folder lock must not stay open while the file is freed, or a reader
// of the output would wait for its end, and the next run for the folder.
void close_all_but(int a, int b) noexcept
{
    const auto close_from_to = [](int first, int last) {
        if (first > last) return;
        if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
        rlimit files{};
        const int end = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 1048576
                            ? static_cast<int>(files.rlim_cur)
                            : 1048576;
        for (int fd = first; fd <= std::min(last, end - 1); ++fd) ::close(fd);
    };
    close_from_to(0, a - 1);
    close_from_to(a + 1, b - 1);
    close_from_to(b + 1, 2147483647);
}

// The child's part: a new session, so that the terminal's signals and
// hang-up do not reach it; a grandchild that nobody waits for, so that the
// caller can reap the child at once; then the file is held until the
// caller has dropped its own copy (the gate's write end closes), and
// dropped last. Every signal stays blocked, as the caller left them.
[[noreturn]] void hold_then_close(int fd, int gate) noexcept
{
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    close_all_but(std::min(fd, gate), std::max(fd, gate));
    char byte = 0;
    while (::read(gate, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
    ::_exit(0);
}

}  // namespace

void close_in_background(int fd) noexcept
{
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) {
        ::close(fd);
        return;
    }
    // The child must run none of the caller's signal handlers: it starts
    // with every signal blocked and stays so.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(gate[1]);
        hold_then_close(fd, gate[0]);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(fd);
    ::close(gate[1]);
    ::close(gate[0]);
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace prvosito
