// io_floor once N THREADS
//
// The I/O floor for prvosito: the result written with no prime work at
// all, so that a run's time can be read against what its writing alone
// costs on this disk. tmp.bin (8 * N bytes) is fallocated, then THREADS
// threads pwrite consecutive 1 MiB pieces at disjoint offsets. No program
// that writes the result can beat it; the best of its thread counts is the
// denominator of the benchmark's ratios.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "contestant.hpp"

namespace {

using contestant::die;

constexpr size_t kPieceBytes = size_t{1} << 20;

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

}  // namespace

int main(int argc, char** argv) {
    const auto [mode, n, t] = contestant::parse_arguments(argc, argv, {"once"});
    write_once(n, t);
    return 0;
}
