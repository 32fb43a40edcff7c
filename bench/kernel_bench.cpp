// Throughput of the sieving kernel alone, on one thread: no files, no
// merge. Each case sieves one worker's worth of segments at a given height,
// with the same segment loop and per-prime work (gap and buffer) as a worker.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "kernel.hpp"
#include "worker.hpp"
#include "bound.hpp"

using namespace prvosito;

namespace {

void sieve_segments(benchmark::State& state)
{
    const std::int64_t first = state.range(0) + 1;  // odd
    const std::int64_t segments = state.range(1);
    const std::int64_t last = first + segments * SEGMENT_SPAN - 1;
    const base_prime_table base = collect_base_primes(last);
    std::array<std::int64_t, GAP_BINS> gaps{};
    for (auto _ : state) {
        odd_prime_sieve sieve(base.base_primes, first);
        std::int64_t previous = first;
        for (std::int64_t low = first; low <= last; low += SEGMENT_SPAN) {
            sieve.for_each_prime(low, low + SEGMENT_SPAN - 1, [&](std::int64_t p) {
                if (p - previous < GAP_BINS) ++gaps[static_cast<std::size_t>(p - previous)];
                previous = p;
            });
        }
        benchmark::DoNotOptimize(gaps.data());
    }
    state.SetItemsProcessed(state.iterations() * segments * SEGMENT_SPAN);  // numbers sieved
}

// Heights of a 10^8-prime run (bound 2.3e9) and a 10^9-prime run (2.5e10).
BENCHMARK(sieve_segments)->Args({2'000'000'000, 200})->Args({24'000'000'000, 200})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
