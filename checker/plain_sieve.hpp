// The checker's own primes: a plain segmented sieve of Eratosthenes over the
// odd numbers, one byte per odd number.
//
// It is deliberately not the program's mod-30 wheel kernel: the checker must
// not share the code it is checking, or a fault in the kernel would vouch for
// itself. Plain means easy to trust: every odd base prime strikes every odd
// multiple from its square on, one segment at a time, and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tunables.hpp"

namespace prvosito {

// All primes up to `limit` (inclusive), ascending, by the textbook sieve.
std::vector<std::int64_t> primes_up_to(std::int64_t limit);

// The largest s with s * s <= n, for n >= 0.
std::int64_t integer_sqrt(std::int64_t n);

// Walks the primes above `after` in ascending order, one at a time, never
// above `limit`. It sieves one segment ahead and keeps only that segment and
// the base primes up to the square root of the highest number reached, so it
// costs nothing beyond the primes it is asked for: a walker started from an
// absurd value cannot run away with time or memory as long as its limit is
// sensible. Limits above MAX_LIMIT are lowered to it.
class prime_walker {
public:
    // The bytes of one segment (tunables.hpp).
    static constexpr std::size_t SEGMENT_BYTES = CHECK_SIEVE_SEGMENT_BYTES;
    static constexpr std::int64_t MAX_LIMIT = INT64_MAX / 2;

    prime_walker(std::int64_t after, std::int64_t limit);

    // The next prime, or std::nullopt once it would be above the limit.
    std::optional<std::int64_t> next()
    {
        if (pending_two_) {
            pending_two_ = false;
            return 2;
        }
        for (;;) {
            while (cursor_ < count_) {
                const std::size_t at = cursor_++;
                if (is_prime_[at] != 0) return low_ + 2 * static_cast<std::int64_t>(at);
            }
            if (!sieve_next_segment()) return std::nullopt;
        }
    }

private:
    bool sieve_next_segment();
    void cover_base_primes(std::int64_t high);

    std::int64_t limit_;
    bool pending_two_ = false;
    std::int64_t next_low_;  // odd: the first number of the next segment
    std::int64_t low_ = 0;   // odd: is_prime_[i] stands for low_ + 2 * i
    std::size_t count_ = 0;  // odd numbers in the current segment
    std::size_t cursor_ = 0;
    std::vector<std::uint8_t> is_prime_;
    std::int64_t base_limit_ = 1;       // every odd prime up to it is in base_primes_
    std::vector<std::int64_t> base_primes_;  // odd primes, ascending
    std::vector<std::int64_t> next_strike_;  // per base prime: index of its next odd multiple, from next_low_
};

}  // namespace prvosito
