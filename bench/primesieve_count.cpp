// primesieve_count [STOP [ROUNDS]]
//
// What the best prime-sieve library costs on one thread for the range a
// 10^9-prime run sieves, [0, 24867920004]: primesieve's count_primes, and
// its iterator doing the kernel benchmark's job (a histogram of the gaps
// between consecutive primes). The kernel's own figure for the same range
// is kernel_bench's whole_range case; compare CPU seconds, alternating the
// programs, since a shared machine moves single runs by a fifth.
//
// Never built by the project's CMake build: bench/kernel_vs_primesieve.sh
// builds it beside kernel_bench and alternates the two; by hand:
//     g++ -O2 -std=c++20 bench/primesieve_count.cpp -o build/primesieve_count -lprimesieve

#include <primesieve.hpp>

#include <sys/resource.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::uint64_t DEFAULT_STOP = 24867920004;  // the sieve bound of 10^9 primes
constexpr std::size_t GAP_BINS = 1500;               // as the worker's histogram

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The primes in (3, stop] through the iterator's batches, which is its
// fastest interface; the histogram is the same work the kernel's visitor does.
std::uint64_t gap_count(std::uint64_t stop, std::array<std::uint64_t, GAP_BINS>& gaps)
{
    primesieve::iterator it(3, stop);
    std::uint64_t previous = 3, primes = 0;
    for (;;) {
        it.generate_next_primes();
        for (std::size_t i = 0; i < it.size_; ++i) {
            const std::uint64_t p = it.primes_[i];
            if (p > stop) return primes;
            if (p - previous < GAP_BINS) ++gaps[p - previous];
            previous = p;
            ++primes;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::uint64_t stop = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : DEFAULT_STOP;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    primesieve::set_num_threads(1);
    for (int round = 0; round < rounds; ++round) {
        double start = cpu_seconds();
        const std::uint64_t counted = primesieve::count_primes(0, stop);
        const double count_time = cpu_seconds() - start;

        std::array<std::uint64_t, GAP_BINS> gaps{};
        start = cpu_seconds();
        const std::uint64_t iterated = gap_count(stop, gaps);
        const double iterate_time = cpu_seconds() - start;
        std::printf("count_primes %.3f s (%llu primes)  iterator gap count %.3f s (%llu primes, %llu twin gaps)\n",
                    count_time, static_cast<unsigned long long>(counted), iterate_time,
                    static_cast<unsigned long long>(iterated), static_cast<unsigned long long>(gaps[2]));
        std::fflush(stdout);
    }
}
