// Throughput of the sieving kernel alone, on one thread: no files, no
// merge. Each case feeds the kernel consecutive segments, as a worker does,
// with a histogram of prime gaps as the per-prime work.
//
// sieve_segments: 200 segments at a given height, a quick figure.
// whole_range: all of [3, 24867920004], what one thread would sieve for
// 10^9 primes; compare its CPU time with bench/primesieve_count.cpp, which
// does the same job with primesieve (run with --benchmark_filter=whole).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "bound.hpp"
#include "kernel.hpp"
#include "worker.hpp"

using namespace prvosito;

namespace {

// Sieves [first, last] segment by segment into the gap histogram; returns
// the primes seen.
std::int64_t gap_count(const base_prime_table& base, std::int64_t first, std::int64_t last, gap_histogram& gaps)
{
    odd_prime_sieve sieve(base.base_primes, first, last);
    std::int64_t previous = first, primes = 0;
    for (std::int64_t low = first; low <= last; low += SEGMENT_SPAN) {
        sieve.for_each_prime(low, std::min(low + SEGMENT_SPAN - 1, last), [&](std::int64_t p) {
            if (p - previous < GAP_BINS) ++gaps[static_cast<std::size_t>(p - previous)];
            previous = p;
            ++primes;
        });
    }
    return primes;
}

void sieve_segments(benchmark::State& state)
{
    const std::int64_t first = state.range(0) + 1;  // odd
    const std::int64_t last = first + state.range(1) * SEGMENT_SPAN - 1;
    const base_prime_table base = collect_base_primes(last);
    gap_histogram gaps{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(gap_count(base, first, last, gaps));
        benchmark::DoNotOptimize(gaps.data());
    }
    state.SetItemsProcessed(state.iterations() * (last - first + 1));  // numbers sieved
}

void whole_range(benchmark::State& state)
{
    constexpr std::int64_t last = 24'867'920'004;
    const base_prime_table base = collect_base_primes(last);
    gap_histogram gaps{};
    std::int64_t primes = 0;
    for (auto _ : state) {
        primes = gap_count(base, 3, last, gaps);
        benchmark::DoNotOptimize(gaps.data());
    }
    state.counters["primes"] = static_cast<double>(primes + 1);  // and 2
    state.SetItemsProcessed(state.iterations() * last);
}

// Heights of a 10^8-prime run (bound 2.3e9) and a 10^9-prime run (2.5e10).
BENCHMARK(sieve_segments)->Args({2'000'000'000, 200})->Args({24'000'000'000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(whole_range)->Iterations(1)->Unit(benchmark::kSecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
