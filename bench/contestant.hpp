// What the benchmark's two contestant programs (io_floor and peer_primesieve)
// share: their command line "NAME N THREADS", dying with a message, and
// writing a whole buffer.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace contestant {

// Prints "NAME: what: reason" for the last system error and exits with 1.
[[noreturn]] inline void die(const std::string& what)
{
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what.c_str(), std::strerror(errno));
    std::exit(1);
}

inline void write_all(int fd, const void* data, size_t bytes)
{
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        ssize_t n = ::write(fd, p, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            die("write");
        }
        p += n;
        bytes -= static_cast<size_t>(n);
    }
}

struct arguments {
    uint64_t count;  // N, the number of primes
    unsigned threads;
};

// Reads N and THREADS, both at least 1; exits with 2 and a usage line otherwise.
inline arguments parse_arguments(int argc, char** argv)
{
    const char* name = program_invocation_short_name;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s N THREADS\n", name);
        std::exit(2);
    }
    const long long count = std::atoll(argv[1]);
    const int threads = std::atoi(argv[2]);
    if (count < 1 || threads < 1) {
        std::fprintf(stderr, "%s: N and THREADS must be >= 1\n", name);
        std::exit(2);
    }
    return {static_cast<uint64_t>(count), static_cast<unsigned>(threads)};
}

}  // namespace contestant
