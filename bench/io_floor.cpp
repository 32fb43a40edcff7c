// io_floor N THREADS
//
// The I/O floor for prvosito: writes the same byte volume its workers write
// (8 bytes per odd prime up to the sieve bound, split into THREADS files, in
// parallel, in large write(2) blocks), then builds tmp.bin of exactly 8*N
// bytes the cheapest way we know: fallocate, a shared mmap, and THREADS
// threads each reading its file's needed part straight into the mapping at
// its offset. No primes are computed; a real program cannot beat this time
// on the same disk, so it is the denominator of the benchmark's ratio.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "contestant.hpp"

namespace {

using contestant::die;
using contestant::write_all;

// The same bound prvosito sieves to.
uint64_t sieve_bound(uint64_t n) {
    if (n <= 9) return 100;
    const double x = static_cast<double>(n);
    return static_cast<uint64_t>(1.2 * x * std::log(x)) + 1000;
}

// Logarithmic integral by Ramanujan's series.
long double li(long double x) {
    const long double lnx = std::log(x);
    long double term = 1;  // (ln x)^n / (n! 2^(n-1)), built up step by step
    long double inner = 0;  // sum of 1/(2k+1) for k <= (n-1)/2
    long double sum = 0;
    for (int n = 1; n < 1000; ++n) {
        term *= lnx / (n == 1 ? 1 : 2 * n);
        if (n % 2 == 1) inner += 1.0L / n;
        const long double add = (n % 2 == 1 ? term : -term) * inner;
        sum += add;
        if (n > lnx && std::fabs(add) < 1e-18L * std::fabs(sum)) break;
    }
    return 0.57721566490153286061L + std::log(lnx) + std::sqrt(x) * sum;
}

// pi(x) ~ li(x) - li(sqrt x)/2 is off by about 0.01 % at N = 10^6 and less
// for larger N. An exact count would cost a sieve run inside the very
// program that is meant to contain no prime work at all.
uint64_t odd_primes_estimate(uint64_t bound) {
    const auto x = static_cast<long double>(bound);
    const long double pi = li(x) - li(std::sqrt(x)) / 2;
    return static_cast<uint64_t>(std::llround(pi)) - 1;
}

void read_exact(int fd, char* dst, size_t bytes, const std::string& name) {
    off_t at = 0;
    while (bytes > 0) {
        ssize_t n = ::pread(fd, dst, bytes, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("pread " + name);
        dst += n;
        at += n;
        bytes -= static_cast<size_t>(n);
    }
}

std::string part_name(unsigned k) { return "floor_thread_" + std::to_string(k) + ".bin"; }

constexpr size_t kBlockValues = size_t{1} << 20;  // 8 MiB per write(2)

// Writes `count` increasing int64 values starting at `first` into `name`.
void write_part(const std::string& name, uint64_t first, uint64_t count) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) die("open " + name);
    // Sized to the part: zero-filling a full block per thread would be most
    // of the floor's cost at small N.
    std::vector<int64_t> block(static_cast<size_t>(std::min<uint64_t>(count, kBlockValues)));
    uint64_t next = first;
    while (count > 0) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(count, kBlockValues));
        for (size_t i = 0; i < len; ++i) block[i] = static_cast<int64_t>(next++);
        write_all(fd, block.data(), len * sizeof(int64_t));
        count -= len;
    }
    if (::close(fd) != 0) die("close " + name);
}

// Copies the part of `name` that falls below value index `n` into the
// mapping; the file holds value indices [first, first + count).
void copy_part(const std::string& name, uint64_t first, uint64_t count, uint64_t n, char* map) {
    if (first >= n) return;
    const uint64_t take = std::min(count, n - first);
    int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0) die("open " + name);
    read_exact(fd, map + first * sizeof(int64_t), take * sizeof(int64_t), name);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const auto [n, t] = contestant::parse_arguments(argc, argv);

    // Never less than N values, so tmp.bin is always fully sourced.
    const uint64_t total = std::max(odd_primes_estimate(sieve_bound(n)), n);
    std::vector<uint64_t> first(t + 1);
    for (unsigned k = 0; k <= t; ++k) first[k] = total * k / t;

    std::vector<std::thread> pool;
    for (unsigned k = 0; k < t; ++k)
        pool.emplace_back(write_part, part_name(k), first[k], first[k + 1] - first[k]);
    for (auto& th : pool) th.join();
    pool.clear();

    const size_t out_bytes = n * sizeof(int64_t);
    int out = ::open("tmp.bin", O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (out < 0) die("open tmp.bin");
    if (::fallocate(out, 0, 0, static_cast<off_t>(out_bytes)) != 0) die("fallocate tmp.bin");
    void* map = ::mmap(nullptr, out_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, out, 0);
    if (map == MAP_FAILED) die("mmap tmp.bin");
    char* base = static_cast<char*>(map);

    // The program puts 2 before the odd primes; here that one slot is simply
    // part of the copied range, the volume is what matters.
    for (unsigned k = 0; k < t; ++k)
        pool.emplace_back(copy_part, part_name(k), first[k], first[k + 1] - first[k], n, base);
    for (auto& th : pool) th.join();

    if (::munmap(map, out_bytes) != 0) die("munmap tmp.bin");
    if (::close(out) != 0) die("close tmp.bin");
    for (unsigned k = 0; k < t; ++k) ::unlink(part_name(k).c_str());
    return 0;
}
