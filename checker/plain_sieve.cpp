// The plain sieve: bytes, odd numbers only, base primes grown on demand.
//
// A walker keeps, for each base prime, where its next odd multiple falls
// relative to the next segment, so consecutive segments need no division;
// only a base prime that joins late (because the walk reached its square)
// computes its first multiple once.
#include "plain_sieve.hpp"

#include <algorithm>
#include <cmath>

namespace prvosito {

std::vector<std::int64_t> primes_up_to(std::int64_t limit)
{
    std::vector<std::int64_t> primes;
    if (limit < 2) return primes;
    std::vector<bool> composite(static_cast<std::size_t>(limit) + 1, false);
    for (std::int64_t p = 2; p <= limit; ++p) {
        if (composite[static_cast<std::size_t>(p)]) continue;
        primes.push_back(p);
        for (std::int64_t m = p * p; m <= limit; m += p) composite[static_cast<std::size_t>(m)] = true;
    }
    return primes;
}

std::int64_t integer_sqrt(std::int64_t n)
{
    auto root = static_cast<std::int64_t>(std::sqrt(static_cast<long double>(n)));
    while (root > 0 && root > n / root) --root;
    while ((root + 1) <= n / (root + 1)) ++root;
    return root;
}

prime_walker::prime_walker(std::int64_t after, std::int64_t limit)
    : limit_(std::min(limit, MAX_LIMIT)), next_low_(3), is_prime_(SEGMENT_BYTES)
{
    if (after < 2) {
        pending_two_ = limit_ >= 2;
    } else if (after < limit_) {
        next_low_ = (after % 2 == 0) ? after + 1 : after + 2;
    } else {
        next_low_ = MAX_LIMIT + 1;  // past any limit: nothing to walk
    }
}

// Adds every odd prime up to sqrt(high) that is not a base prime yet, each
// starting at its first odd multiple from max(p * p, next_low_) on.
void prime_walker::cover_base_primes(std::int64_t high)
{
    const std::int64_t needed = integer_sqrt(high);
    if (needed <= base_limit_) return;
    // Growing at least twofold keeps the number of regrowths logarithmic.
    const std::int64_t new_limit = std::max(needed, std::min(2 * base_limit_, integer_sqrt(MAX_LIMIT)));
    for (const std::int64_t p : primes_up_to(new_limit)) {
        if (p == 2 || p <= base_limit_) continue;
        std::int64_t first = std::max(p * p, (next_low_ + p - 1) / p * p);
        if (first % 2 == 0) first += p;
        base_primes_.push_back(p);
        next_strike_.push_back((first - next_low_) / 2);
    }
    base_limit_ = new_limit;
}

bool prime_walker::sieve_next_segment()
{
    if (next_low_ > limit_) return false;
    low_ = next_low_;
    count_ = std::min(SEGMENT_BYTES, static_cast<std::size_t>((limit_ - low_) / 2 + 1));
    const auto count = static_cast<std::int64_t>(count_);
    cover_base_primes(low_ + 2 * (count - 1));

    std::fill_n(is_prime_.begin(), count_, std::uint8_t{1});
    if (low_ == 1) is_prime_[0] = 0;
    for (std::size_t k = 0; k < base_primes_.size(); ++k) {
        const std::int64_t p = base_primes_[k];
        std::int64_t at = next_strike_[k];
        for (; at < count; at += p) is_prime_[static_cast<std::size_t>(at)] = 0;
        next_strike_[k] = at - count;
    }
    next_low_ = low_ + 2 * count;
    cursor_ = 0;
    return true;
}

}  // namespace prvosito
