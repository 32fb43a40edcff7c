// io_floor MODE N THREADS
//
// The I/O floors for prvosito: the same files written with no prime work at
// all, so that a run's time can be read against what its writing alone
// costs on this disk.
//
//   once     tmp.bin (8 * N bytes) written once: fallocate, then THREADS
//            threads pwrite consecutive 1 MiB pieces at disjoint offsets.
//            No program that writes the result can beat it; it is the
//            denominator of the benchmark's ratios.
//   compact  prvosito's way: THREADS worker files of one byte per odd prime
//            up to the sieve bound, written in 1 MiB blocks, then read back
//            and expanded into 8-byte values in tmp.bin by THREADS threads
//            (at most four, as prvosito's merge), and deleted.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

void read_exact(int fd, char* dst, size_t bytes, uint64_t offset, const std::string& name) {
    auto at = static_cast<off_t>(offset);
    while (bytes > 0) {
        ssize_t n = ::pread(fd, dst, bytes, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("pread " + name);
        dst += n;
        at += n;
        bytes -= static_cast<size_t>(n);
    }
}

constexpr size_t kPieceBytes = size_t{1} << 20;

std::string part_name(unsigned k) { return "floor_thread_" + std::to_string(k) + ".bin"; }

int create_result(uint64_t n) {
    int out = ::open("tmp.bin", O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (out < 0) die("open tmp.bin");
    if (::fallocate(out, 0, 0, static_cast<off_t>(n * sizeof(int64_t))) != 0) die("fallocate tmp.bin");
    return out;
}

// Runs `work(piece)` for pieces 0 .. pieces-1 on `threads` threads, each
// taking the next piece as it is free.
template <class Work>
void run_pieces(uint64_t pieces, unsigned threads, Work work) {
    std::atomic<uint64_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; ++k)
        pool.emplace_back([&] {
            for (uint64_t piece; (piece = next.fetch_add(1)) < pieces;) work(piece);
        });
    for (auto& th : pool) th.join();
}

void write_once(uint64_t n, unsigned threads) {
    const int out = create_result(n);
    constexpr uint64_t per_piece = kPieceBytes / sizeof(int64_t);
    run_pieces((n + per_piece - 1) / per_piece, threads, [&](uint64_t piece) {
        std::vector<int64_t> values(per_piece);
        const uint64_t first = piece * per_piece, count = std::min(per_piece, n - first);
        for (uint64_t i = 0; i < count; ++i) values[i] = static_cast<int64_t>(first + i);
        contestant::pwrite_all(out, values.data(), count * sizeof(int64_t), first * sizeof(int64_t));
    });
    if (::close(out) != 0) die("close tmp.bin");
}

// Writes `count` bytes of gaps into `name`, in 1 MiB blocks.
void write_compact_part(const std::string& name, uint64_t count) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) die("open " + name);
    const std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(count, kPieceBytes)), 1);
    for (uint64_t left = count; left > 0;) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(left, kPieceBytes));
        write_all(fd, block.data(), len);
        left -= len;
    }
    if (::close(fd) != 0) die("close " + name);
}

void write_compact(uint64_t n, unsigned threads) {
    // Never less than N values, so tmp.bin is always fully sourced.
    const uint64_t total = std::max(odd_primes_estimate(sieve_bound(n)), n);
    std::vector<uint64_t> first(threads + 1);
    for (unsigned k = 0; k <= threads; ++k) first[k] = total * k / threads;
    run_pieces(threads, threads, [&](uint64_t k) { write_compact_part(part_name(static_cast<unsigned>(k)), first[k + 1] - first[k]); });

    // The value at index i comes from byte i of the concatenated files; the
    // pieces never straddle two files.
    struct piece { unsigned file; uint64_t offset, count, index; };
    std::vector<piece> pieces;
    for (unsigned k = 0; k < threads && first[k] < n; ++k)
        for (uint64_t at = 0; at < first[k + 1] - first[k] && first[k] + at < n; at += kPieceBytes)
            pieces.push_back({k, at, std::min<uint64_t>({kPieceBytes, first[k + 1] - first[k] - at, n - first[k] - at}), first[k] + at});
    std::vector<int> fds(threads);
    for (unsigned k = 0; k < threads; ++k) fds[k] = ::open(part_name(k).c_str(), O_RDONLY);
    const int out = create_result(n);
    run_pieces(pieces.size(), std::min(threads, 4u), [&](uint64_t p) {
        const piece& pc = pieces[p];
        std::vector<uint8_t> bytes(pc.count);
        read_exact(fds[pc.file], reinterpret_cast<char*>(bytes.data()), pc.count, pc.offset, part_name(pc.file));
        std::vector<int64_t> values(pc.count);
        auto value = static_cast<int64_t>(2 * pc.index);
        for (uint64_t i = 0; i < pc.count; ++i) values[i] = value += 2 * bytes[i];
        contestant::pwrite_all(out, values.data(), pc.count * sizeof(int64_t), pc.index * sizeof(int64_t));
    });
    if (::close(out) != 0) die("close tmp.bin");
    for (unsigned k = 0; k < threads; ++k) {
        ::close(fds[k]);
        ::unlink(part_name(k).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto [mode, n, t] = contestant::parse_arguments(argc, argv, {"once", "compact"});
    if (mode == "once") write_once(n, t);
    else write_compact(n, t);
    return 0;
}
