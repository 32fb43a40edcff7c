// peer_primesieve direct|durable N THREADS
//
// The benchmark peer of prvosito: the same job done with the primesieve
// library, so that CPU time compares like for like. It sieves the same
// range in the same THREADS slices as prvosito ([3, bound], the bound of
// prvosito's estimate), counts each slice's primes but the last with
// primesieve::count_primes to know where its values go, and then each
// thread streams its slice's primes straight into their place in tmp.bin
// (2 first, exactly N little-endian int64 values, fallocated up front),
// writing nothing past N. Every thread builds the gap histogram of its
// slice to its end, as prvosito's workers do, and the sum is written to
// statistika_medzier.txt in prvosito's format: both result files are then
// byte-identical to prvosito's, which bench/run.sh checks.
//
// Primes are streamed in the iterator's own batches, never held all in
// memory, so the peak memory stays comparable to a sliced sieve.
//
// durable: as prvosito --fsync, each thread starts the write-back of every
// run of prvosito's write-behind size it has written and of its rest
// (sync_file_range); both files are fdatasync'ed and the folder fsync'ed
// before the program ends.

#include <primesieve.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <semaphore>
#include <thread>
#include <vector>

#include "contestant.hpp"
#include "tunables.hpp"

namespace {

using contestant::die;

constexpr int kGapBins = 1500;
using histogram = std::array<int64_t, kGapBins>;

// The peer writes with prvosito's measured choices (src/tunables.hpp), so
// that the two differ only in how they sieve: 128 KiB per pwrite, small
// enough to stay in the second-level cache while it is filled (8 MiB
// writes took half as long again on one thread at 10^9), and at most four
// threads writing at once.
constexpr size_t kBufferValues = size_t{1} << 14;
constexpr std::ptrdiff_t kMostWriters = 4;
std::counting_semaphore<kMostWriters> writers(kMostWriters);
// Bytes a thread writes before it starts their write-back; 0: never.
int64_t write_behind = 0;

void start_write_back(int fd, int64_t from, int64_t to) {
    if (to > from && ::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE) != 0) die("sync_file_range tmp.bin");
}

// prvosito's search bound and slices, computed the same way.
int64_t search_bound(int64_t n) {
    if (n <= 9) return 100;
    const double x = static_cast<double>(n);
    return static_cast<int64_t>(1.2 * (x * std::log(x))) + 1000;
}

struct slice {
    int64_t first, last;  // inclusive; empty when first > last
};

slice slice_of(int64_t bound, unsigned k, unsigned threads) {
    const int64_t size = (bound - 3) / threads;
    slice s{static_cast<int64_t>(k) * size + 3, 0};
    s.last = k == threads - 1 ? bound : s.first + size - 1;
    if (s.first % 2 == 0) ++s.first;
    return s;
}

// Streams the primes of `s` into `fd` from value `index` on, none at or
// past `end`, and counts the gaps between them in `gaps`.
void write_slice(slice s, int fd, int64_t index, int64_t end, bool leading_two, histogram& gaps) {
    std::vector<int64_t> buf;
    buf.reserve(kBufferValues);
    if (leading_two) buf.push_back(2);
    int64_t behind_from = index * 8, written_to = index * 8;
    const auto flush = [&] {
        const int64_t keep = std::clamp<int64_t>(end - index, 0, static_cast<int64_t>(buf.size()));
        if (keep > 0) {
            writers.acquire();
            contestant::pwrite_all(fd, buf.data(), static_cast<size_t>(keep) * 8, static_cast<uint64_t>(index) * 8);
            writers.release();
            written_to = (index + keep) * 8;
            if (write_behind > 0 && written_to - behind_from >= write_behind) {
                start_write_back(fd, behind_from, written_to);
                behind_from = written_to;
            }
        }
        index += static_cast<int64_t>(buf.size());
        buf.clear();
    };
    if (s.first <= s.last) {
        primesieve::iterator it(static_cast<uint64_t>(s.first), static_cast<uint64_t>(s.last));
        int64_t previous = 0;
        bool done = false;
        while (!done) {
            // generate_next_primes() exposes a whole batch (primes_[0..size_))
            // instead of one call per prime; that is primesieve's fast path.
            it.generate_next_primes();
            for (size_t i = 0; i < it.size_; ++i) {
                const auto p = static_cast<int64_t>(it.primes_[i]);
                if (p > s.last) {
                    done = true;
                    break;
                }
                if (previous != 0 && p - previous < kGapBins) ++gaps[static_cast<size_t>(p - previous)];
                previous = p;
                buf.push_back(p);
                if (buf.size() == kBufferValues) flush();
            }
        }
    }
    flush();
    if (write_behind > 0) start_write_back(fd, behind_from, written_to);
}

void write_statistics(const histogram& gaps, bool durable) {
    std::FILE* out = std::fopen("statistika_medzier.txt", "w");
    if (out == nullptr) die("open statistika_medzier.txt");
    std::fputs("Medzera;Pocet_vyskytov\n", out);
    for (size_t gap = 1; gap < gaps.size(); ++gap) {
        if (gaps[gap] > 0) std::fprintf(out, "%zu;%" PRId64 "\n", gap, gaps[gap]);
    }
    if (durable && (std::fflush(out) != 0 || ::fdatasync(::fileno(out)) != 0)) die("fdatasync statistika_medzier.txt");
    if (std::fclose(out) != 0) die("close statistika_medzier.txt");
}

}  // namespace

int main(int argc, char** argv) {
    const auto [mode, n, threads] = contestant::parse_arguments(argc, argv, {"direct", "durable"});
    const bool durable = mode == "durable";
    if (durable) write_behind = prvosito::WRITE_BEHIND_BYTES;
    const auto count = static_cast<int64_t>(n);
    const int64_t bound = search_bound(count);
    std::vector<slice> slices;
    for (unsigned k = 0; k < threads; ++k) slices.push_back(slice_of(bound, k, threads));
    // count_primes is itself multi-threaded; give it the same worker budget.
    primesieve::set_num_threads(static_cast<int>(threads));
    std::vector<int64_t> first_index(threads, 1);
    for (unsigned k = 1; k < threads; ++k) {
        const slice& s = slices[k - 1];
        const uint64_t before = s.first <= s.last ? primesieve::count_primes(static_cast<uint64_t>(s.first),
                                                                              static_cast<uint64_t>(s.last))
                                                  : 0;
        first_index[k] = first_index[k - 1] + static_cast<int64_t>(before);
    }
    const int out = ::open("tmp.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) die("open tmp.bin");
    if (::fallocate(out, 0, 0, static_cast<off_t>(count * 8)) != 0) die("fallocate tmp.bin");
    std::vector<histogram> gaps(threads, histogram{});
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; ++k) {
        const int64_t start = k == 0 ? 0 : first_index[k];
        pool.emplace_back(write_slice, slices[k], out, start, count, k == 0, std::ref(gaps[k]));
    }
    for (auto& th : pool) th.join();
    if (durable && ::fdatasync(out) != 0) die("fdatasync tmp.bin");
    if (::close(out) != 0) die("close tmp.bin");
    histogram total{};
    for (const histogram& h : gaps)
        for (size_t g = 0; g < total.size(); ++g) total[g] += h[g];
    write_statistics(total, durable);
    if (durable) {
        const int folder = ::open(".", O_RDONLY | O_DIRECTORY);
        if (folder < 0 || ::fsync(folder) != 0) die("fsync .");
        ::close(folder);
    }
    return 0;
}
