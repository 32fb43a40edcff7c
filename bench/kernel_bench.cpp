// Throughput of the sieving kernel alone, on one thread: no files, no
// writes. Each case feeds the kernel consecutive segments, as a worker does,
// with a histogram of prime gaps as the per-prime work.
//
// sieve_segments: 200 segments at a given height, a quick figure.
// whole_range: all of [3, 24867920004], what one thread would sieve for
// 10^9 primes; compare its CPU time with bench/primesieve_count.cpp, which
// does the same job with primesieve (run with --benchmark_filter=whole).
//
// The kernel is fitted to this machine unless these options, read before
// Google Benchmark's own, pin its setup: --l1d=KiB and --l2=KiB imitate
// other cache sizes, --presieve=sse2|avx2|avx512bw chooses the pre-sieve's
// path, --readout=bit_loop|avx2 the read-out's. The setup taken is printed first.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bound.hpp"
#include "kernel.hpp"
#include "gap_tally.hpp"
#include "machine_caches.hpp"

using namespace prvosito;

namespace {

kernel_setup setup = machine_kernel_setup();

// Sieves [first, last] segment by segment into a gap tally, as a worker
// does (without keeping the values); returns the primes seen.
std::int64_t gap_count(const base_prime_table& base, std::int64_t first, std::int64_t last, gap_tally& gaps)
{
    odd_prime_sieve sieve(base.base_primes, first, last, setup);
    static std::vector<std::int64_t> values(odd_prime_sieve::MOST_PRIMES + READOUT_SLACK);
    std::int64_t previous = first, primes = 0;
    for (std::int64_t low = first; low <= last; low += SEGMENT_SPAN) {
        const std::int64_t* const end = sieve.write_primes(
            low, std::min(low + SEGMENT_SPAN - 1, last), values.data(),
            [&](const std::int64_t* run, const std::int64_t* run_end) { previous = gaps.add(run, run_end, previous); });
        primes += end - values.data();
    }
    return primes;
}

void sieve_segments(benchmark::State& state)
{
    const std::int64_t first = state.range(0) + 1;  // odd
    const std::int64_t last = first + state.range(1) * SEGMENT_SPAN - 1;
    const base_prime_table base = collect_base_primes(last);
    gap_tally gaps;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gap_count(base, first, last, gaps));
        benchmark::DoNotOptimize(gaps);
    }
    state.SetItemsProcessed(state.iterations() * (last - first + 1));  // numbers sieved
}

void whole_range(benchmark::State& state)
{
    constexpr std::int64_t last = 24'867'920'004;
    const base_prime_table base = collect_base_primes(last);
    gap_tally gaps;
    std::int64_t primes = 0;
    for (auto _ : state) {
        primes = gap_count(base, 3, last, gaps);
        benchmark::DoNotOptimize(gaps);
    }
    state.counters["primes"] = static_cast<double>(primes + 1);  // and 2
    state.SetItemsProcessed(state.iterations() * last);
}

// Heights of a 10^8-prime run (bound 2.3e9) and a 10^9-prime run (2.5e10),
// and heights where the largest base primes strike less than once a
// window: 2000 segments there, since setting up the strikers of millions of
// base primes would weigh on 200 as it does not on a worker's slice.
BENCHMARK(sieve_segments)
    ->Args({2'000'000'000, 200})
    ->Args({24'000'000'000, 200})
    ->Args({1'000'000'000'000, 200})
    ->Args({100'000'000'000'000, 2000})
    ->Args({1'000'000'000'000'000, 2000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(whole_range)->Iterations(1)->Unit(benchmark::kSecond)->MeasureProcessCPUTime();

// Takes one of this program's options out of argv; false if it is not one.
bool take_option(const char* arg)
{
    const auto value = [arg](const char* name) -> const char* {
        const std::size_t length = std::strlen(name);
        return std::strncmp(arg, name, length) == 0 ? arg + length : nullptr;
    };
    if (const char* kib = value("--l1d=")) setup.caches.l1d_bytes = std::strtoull(kib, nullptr, 10) << 10;
    else if (const char* l2 = value("--l2=")) setup.caches.l2_bytes = std::strtoull(l2, nullptr, 10) << 10;
    else if (const char* name = value("--presieve=")) {
        for (const presieve_path p : {presieve_path::sse2, presieve_path::avx2, presieve_path::avx512bw})
            if (std::string(name) == path_name(p)) setup.paths.presieve = p;
    } else if (const char* readout = value("--readout=")) {
        for (const readout_path p : {readout_path::bit_loop, readout_path::avx2})
            if (std::string(readout) == path_name(p)) setup.paths.readout = p;
    } else
        return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i)
        if (!take_option(argv[i])) argv[kept++] = argv[i];
    argc = kept;
    if (!cpu_runs(setup.paths.presieve) || !cpu_runs(setup.paths.readout)) {
        std::fprintf(stderr, "this processor cannot run the chosen path\n");
        return 1;
    }
    const odd_prime_sieve shape({}, 3, 3, setup);
    std::printf("kernel: L1d %zu KiB, L2 %zu KiB -> window %lld segments, tile %zu KiB; presieve %s, readout %s\n",
                setup.caches.l1d_bytes >> 10, setup.caches.l2_bytes >> 10,
                static_cast<long long>(shape.window_span() / SEGMENT_SPAN), shape.tile_bytes() >> 10,
                path_name(setup.paths.presieve), path_name(setup.paths.readout));
    std::fflush(stdout);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
