// What the benchmark's two contestant programs (io_floor and peer_primesieve)
// share: their command line "NAME MODE N THREADS", dying with a message, and
// writing a whole buffer at an offset.
#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace contestant {

// Prints "NAME: what: reason" for the last system error and exits with 1.
[[noreturn]] inline void die(const std::string& what)
{
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what.c_str(), std::strerror(errno));
    std::exit(1);
}

struct arguments {
    std::string mode;  // which variant of the contestant runs
    uint64_t count;    // N, the number of primes
    unsigned threads;
};

// Reads "MODE N THREADS", MODE one of `modes`, N and THREADS at least 1;
// exits with 2 and a usage line otherwise.
inline arguments parse_arguments(int argc, char** argv, std::initializer_list<const char*> modes)
{
    const char* name = program_invocation_short_name;
    std::string known;
    for (const char* mode : modes) known += known.empty() ? mode : std::string("|") + mode;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s %s N THREADS\n", name, known.c_str());
        std::exit(2);
    }
    const std::string mode = argv[1];
    bool mode_known = false;
    for (const char* m : modes) mode_known = mode_known || mode == m;
    const long long count = std::atoll(argv[2]);
    const int threads = std::atoi(argv[3]);
    if (!mode_known || count < 1 || threads < 1) {
        std::fprintf(stderr, "%s: MODE must be %s, N and THREADS >= 1\n", name, known.c_str());
        std::exit(2);
    }
    return {mode, static_cast<uint64_t>(count), static_cast<unsigned>(threads)};
}

// Writes `bytes` at `offset` of `fd`, all of them, with pwritev2's
// `flags` (RWF_DONTCACHE: uncached buffered writes) when there are any.
inline void pwrite_all(int fd, const void* data, size_t bytes, uint64_t offset, int flags = 0)
{
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        iovec piece{const_cast<char*>(p), bytes};
        ssize_t n = flags == 0 ? ::pwrite(fd, p, bytes, static_cast<off_t>(offset))
                               : ::pwritev2(fd, &piece, 1, static_cast<off_t>(offset), flags);
        if (n < 0) {
            if (errno == EINTR) continue;
            die("pwrite");
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        bytes -= static_cast<size_t>(n);
    }
}

}  // namespace contestant
