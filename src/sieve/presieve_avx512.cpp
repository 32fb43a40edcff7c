// The pre-sieve's and in 64-byte AVX-512 vectors, for processors that have
// AVX-512 BW (cpu_runs(presieve_path::avx512bw)); compiled for it by its
// attribute alone, so the rest of the binary stays portable.
#include "presieve_vectors.hpp"

namespace prvosito::presieve_detail {

[[gnu::target("avx512f,avx512bw")]] std::size_t and_patterns_avx512(std::uint8_t* bytes,
                                                                     const std::uint8_t* const* runs, std::size_t count)
{
    return and_patterns<64>(bytes, runs, count);
}

}  // namespace prvosito::presieve_detail
