// The pre-sieve's and in 32-byte AVX2 vectors, for processors that have
// AVX2 (cpu_runs(presieve_path::avx2)); compiled for AVX2 by its attribute
// alone, so the rest of the binary stays portable.
#include "presieve_vectors.hpp"

namespace prvosito::presieve_detail {

[[gnu::target("avx2")]] std::size_t and_patterns_avx2(std::uint8_t* bytes, const std::uint8_t* const* runs,
                                                      std::size_t count)
{
    return and_patterns<32>(bytes, runs, count);
}

}  // namespace prvosito::presieve_detail
