// The patterns, built once and shared by every sieve, and the choice of
// the vector loop that ands them into a tile.
//
// The groups pair the primes so that no period exceeds 105 KiB (43 * 47 *
// 53 bytes) and the fifteen patterns take 1.3 MiB together. Every pattern
// is one more load per vector, where a strike of a small prime is cheap,
// so going further (to 251) or grouping 7 to 19 into one large pattern
// measured level within the noise; smaller sets that would fit a 512 KiB
// second-level cache beside the window measured no faster either, so the
// set does not depend on the cache size (docs/measurements.md).
#include "presieve.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "presieve_vectors.hpp"
#include "tunables.hpp"
#include "wheel.hpp"

namespace prvosito {

namespace {

using presieve_detail::GROUP_COUNT;

struct presieve_group {
    std::uint64_t first_prime, last_prime;
};
constexpr presieve_group PRESIEVE_GROUPS[] = {
    {7, 17}, {19, 29}, {31, 41}, {43, 53}, {59, 61}, {67, 71}, {73, 79}, {83, 89},
    {97, 101}, {103, 107}, {109, 113}, {127, 131}, {137, 139}, {149, 151}, {157, 163}};
static_assert(std::size(PRESIEVE_GROUPS) == GROUP_COUNT);
constexpr std::uint64_t LAST_PRESIEVED = PRESIEVE_GROUPS[GROUP_COUNT - 1].last_prime;
static_assert(LAST_PRESIEVED == KERNEL_LAST_PRESIEVED_PRIME);

struct presieve_pattern {
    std::uint64_t period = 1;
    std::vector<std::uint8_t> bytes;
};

presieve_pattern pattern_of(presieve_group group)
{
    presieve_pattern pattern;
    for (std::uint64_t p = group.first_prime; p <= group.last_prime; ++p) {
        if (wheel::is_small_prime(p)) pattern.period *= p;
    }
    pattern.bytes.assign(pattern.period + KERNEL_MAX_TILE_BYTES, 0xFF);
    const std::uint64_t numbers = 30 * pattern.bytes.size();
    for (std::uint64_t p = group.first_prime; p <= group.last_prime; ++p) {
        if (!wheel::is_small_prime(p)) continue;
        for (std::uint64_t n = p; n < numbers; n += 2 * p) {
            if (n % 3 == 0 || n % 5 == 0) continue;
            pattern.bytes[n / 30] &= static_cast<std::uint8_t>(~(1u << wheel::residue_index(n)));
        }
    }
    return pattern;
}

const std::vector<presieve_pattern>& presieve_patterns()
{
    static const std::vector<presieve_pattern> patterns = [] {
        std::vector<presieve_pattern> built;
        for (const presieve_group group : PRESIEVE_GROUPS) built.push_back(pattern_of(group));
        return built;
    }();
    return patterns;
}

// The bits that the patterns struck in error in the first bytes: the
// pre-sieved primes themselves are prime, and 1 is not.
constexpr auto PRESIEVED_PRIME_BITS = [] {
    std::array<std::uint8_t, LAST_PRESIEVED / 30 + 1> bits{};
    for (std::uint64_t n = 7; n <= LAST_PRESIEVED; ++n) {
        if (wheel::is_small_prime(n)) bits[n / 30] |= static_cast<std::uint8_t>(1u << wheel::residue_index(n));
    }
    return bits;
}();

std::size_t and_patterns_sse2(std::uint8_t* bytes, const std::uint8_t* const* runs, std::size_t count)
{
    return presieve_detail::and_patterns<16>(bytes, runs, count);
}

// The one place where the instruction set is chosen.
std::size_t and_patterns(presieve_path path, std::uint8_t* bytes, const std::uint8_t* const* runs, std::size_t count)
{
    switch (path) {
    case presieve_path::avx512bw: return presieve_detail::and_patterns_avx512(bytes, runs, count);
    case presieve_path::avx2: return presieve_detail::and_patterns_avx2(bytes, runs, count);
    default: return and_patterns_sse2(bytes, runs, count);
    }
}

}  // namespace

void presieve_tile(presieve_path path, std::uint8_t* bytes, std::uint64_t first, std::size_t count)
{
    const auto& patterns = presieve_patterns();
    std::array<const std::uint8_t*, GROUP_COUNT> runs{};
    for (std::size_t g = 0; g < GROUP_COUNT; ++g) runs[g] = patterns[g].bytes.data() + first % patterns[g].period;
    std::size_t b = and_patterns(path, bytes, runs.data(), count);
    for (; b < count; ++b) {
        std::uint8_t byte = 0xFF;
        for (const std::uint8_t* const run : runs) byte &= run[b];
        bytes[b] = byte;
    }
    for (b = first; b < std::min<std::uint64_t>(first + count, PRESIEVED_PRIME_BITS.size()); ++b)
        bytes[b - first] |= PRESIEVED_PRIME_BITS[b];
    if (first == 0) bytes[0] &= static_cast<std::uint8_t>(~1u);
}

void prepare_presieve_patterns()
{
    presieve_patterns();
}

}  // namespace prvosito
