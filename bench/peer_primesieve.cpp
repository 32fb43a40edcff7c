// peer_primesieve MODE N THREADS
//
// The benchmark peer of prvosito: the same job done with the primesieve
// library. It finds p_N and splits [2, p_N] into THREADS contiguous ranges.
//
//   files   each thread streams its range's primes into its own file; the
//           files are then concatenated in order into tmp.bin (exactly N
//           little-endian int64 values) and deleted, as prvosito's design
//           does with its worker files.
//   direct  each thread first counts its range's primes, then streams them
//           straight into their place in tmp.bin: no staging files, the
//           result written once.
//   memory  one thread: all N primes generated into memory by
//           generate_n_primes, then written out in one go (8 bytes of
//           memory per prime; the bench runs it only up to 10^8).
//
// In the first two, primes are streamed in the iterator's own batches,
// never held all in memory, so the peak RSS stays comparable to a sliced
// sieve.

#include <primesieve.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "contestant.hpp"

namespace {

using contestant::die;
using contestant::write_all;

std::string part_name(unsigned k) { return "peer_thread_" + std::to_string(k) + ".bin"; }

// 8 MiB per write(2): large enough that syscall overhead is noise, small
// enough to stay in cache while it is filled.
constexpr size_t kBufferValues = size_t{1} << 20;

// Streams the primes in [lo, hi] to `fd` from `offset` on, a buffer at a time.
void write_primes(uint64_t lo, uint64_t hi, int fd, uint64_t offset) {
    std::vector<int64_t> buf;
    buf.reserve(kBufferValues);
    const auto flush = [&] {
        contestant::pwrite_all(fd, buf.data(), buf.size() * sizeof(int64_t), offset);
        offset += buf.size() * sizeof(int64_t);
        buf.clear();
    };
    if (lo <= hi) {
        primesieve::iterator it(lo, hi);
        bool done = false;
        while (!done) {
            // generate_next_primes() exposes a whole batch (primes_[0..size_))
            // instead of one call per prime; that is primesieve's fast path.
            it.generate_next_primes();
            for (size_t i = 0; i < it.size_; ++i) {
                uint64_t p = it.primes_[i];
                if (p > hi) {
                    done = true;
                    break;
                }
                buf.push_back(static_cast<int64_t>(p));
                if (buf.size() == kBufferValues) flush();
            }
        }
    }
    flush();
}

void write_range(uint64_t lo, uint64_t hi, const std::string& name) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) die("open " + name);
    write_primes(lo, hi, fd, 0);
    if (::close(fd) != 0) die("close " + name);
}

// Appends `from` to the open file `out`. copy_file_range keeps the bytes in
// the kernel; the read/write fallback covers file systems that refuse it.
void append_file(int out, const std::string& from) {
    int in = ::open(from.c_str(), O_RDONLY);
    if (in < 0) die("open " + from);
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
        if (n == 0) break;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            die("copy_file_range " + from);
        std::vector<char> buf(size_t{8} << 20);
        for (;;) {
            ssize_t r = ::read(in, buf.data(), buf.size());
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) die("read " + from);
            if (r == 0) break;
            write_all(out, buf.data(), static_cast<size_t>(r));
        }
        break;
    }
    ::close(in);
}

struct range {
    uint64_t lo, hi;
};

// Equal-width slices of [2, last], like prvosito's contiguous slices.
std::vector<range> ranges_up_to(uint64_t last, unsigned threads) {
    std::vector<range> ranges;
    const uint64_t width = last - 1;  // numbers in [2, last]
    for (uint64_t k = 0; k < threads; ++k) ranges.push_back({2 + width * k / threads, 2 + width * (k + 1) / threads - 1});
    return ranges;
}

void through_files(const std::vector<range>& ranges) {
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < ranges.size(); ++k) pool.emplace_back(write_range, ranges[k].lo, ranges[k].hi, part_name(k));
    for (auto& th : pool) th.join();
    int out = ::open("tmp.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) die("open tmp.bin");
    for (unsigned k = 0; k < ranges.size(); ++k) {
        append_file(out, part_name(k));
        ::unlink(part_name(k).c_str());
    }
    if (::close(out) != 0) die("close tmp.bin");
}

void straight_to_result(const std::vector<range>& ranges, uint64_t n) {
    // count_primes runs on the worker budget set in main, one range after another.
    std::vector<uint64_t> offsets(ranges.size());
    for (unsigned k = 0; k < ranges.size(); ++k) offsets[k] = primesieve::count_primes(ranges[k].lo, ranges[k].hi);
    std::vector<std::thread> pool;
    uint64_t before = 0;
    for (uint64_t& offset : offsets) before += std::exchange(offset, before * sizeof(int64_t));
    int out = ::open("tmp.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) die("open tmp.bin");
    if (::fallocate(out, 0, 0, static_cast<off_t>(n * sizeof(int64_t))) != 0) die("fallocate tmp.bin");
    for (unsigned k = 0; k < ranges.size(); ++k) pool.emplace_back(write_primes, ranges[k].lo, ranges[k].hi, out, offsets[k]);
    for (auto& th : pool) th.join();
    if (::close(out) != 0) die("close tmp.bin");
}

void from_memory(uint64_t n) {
    std::vector<int64_t> primes;
    primesieve::generate_n_primes(n, &primes);
    int out = ::open("tmp.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) die("open tmp.bin");
    write_all(out, primes.data(), primes.size() * sizeof(int64_t));
    if (::close(out) != 0) die("close tmp.bin");
}

}  // namespace

int main(int argc, char** argv) {
    const auto [mode, n, threads] = contestant::parse_arguments(argc, argv, {"files", "direct", "memory"});
    if (mode == "memory") {
        from_memory(n);
        return 0;
    }
    // nth_prime is itself multi-threaded; give it the same worker budget.
    primesieve::set_num_threads(static_cast<int>(threads));
    const uint64_t last = primesieve::nth_prime(static_cast<int64_t>(n));
    const std::vector<range> ranges = ranges_up_to(last, threads);
    if (mode == "files") through_files(ranges);
    else straight_to_result(ranges, n);
    return 0;
}
