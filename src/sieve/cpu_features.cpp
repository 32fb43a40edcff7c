// __builtin_cpu_supports reads cpuid once, at the program's start.
#include "cpu_features.hpp"

namespace prvosito {

// Asks the processor which kernel paths it can run, builds the choice of paths from those answers,
// and gives each path a name as text.
bool cpu_runs(presieve_path path)
{
    switch (path) {
    case presieve_path::avx2: return __builtin_cpu_supports("avx2");
    case presieve_path::avx512bw: return __builtin_cpu_supports("avx512bw");
    // SSE2 is part of every x86-64 processor, so it needs no probe.
    default: return true;
    }
}

bool cpu_runs(readout_path path)
{
    if (path == readout_path::bit_loop) return true;
    // cpuid reports the two in separate bits, so both are asked.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

kernel_paths best_kernel_paths()
{
    kernel_paths paths{presieve_path::sse2, readout_path::bit_loop};
    if (cpu_runs(presieve_path::avx2)) paths.presieve = presieve_path::avx2;
    // Tested after AVX2 so that the wider path wins where both run.
    if (cpu_runs(presieve_path::avx512bw)) paths.presieve = presieve_path::avx512bw;
    if (cpu_runs(readout_path::avx2)) paths.readout = readout_path::avx2;
    return paths;
}

const char* path_name(presieve_path path)
{
    switch (path) {
    case presieve_path::avx2: return "avx2";
    case presieve_path::avx512bw: return "avx512bw";
    // A path added without its own case would also be named sse2.
    default: return "sse2";
    }
}

const char* path_name(readout_path path)
{
    return path == readout_path::avx2 ? "avx2" : "bit_loop";
}

}  // namespace prvosito
