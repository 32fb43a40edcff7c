// The window: which primes strike it with which loop, tile by tile and
// then whole, and the range being read out of it. Each residue class of
// the base primes keeps its own ascending list, split where its primes
// change loop, so that every loop runs with its masks as constants.
#include "kernel.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "presieve.hpp"
#include "strikes.hpp"
#include "tunables.hpp"
#include "wheel.hpp"

namespace prvosito {

namespace {

using wheel::RESIDUES;
using wheel::residue_index;

// Bytes of one segment; a window spans whole segments and a byte that it
// shares with each neighbour.
constexpr std::size_t SEGMENT_BYTES = static_cast<std::size_t>(SEGMENT_SPAN) / 30;

// The first multiple p*m >= max(p*p, from) with m prime to 30, and the
// wheel position of m.
std::pair<std::uint64_t, std::uint8_t> first_wheel_multiple(std::uint64_t p, std::uint64_t from)
{
    std::uint64_t m = std::max(p, (from + p - 1) / p);
    while (m % 2 == 0 || m % 3 == 0 || m % 5 == 0) ++m;
    return {p * m, static_cast<std::uint8_t>(residue_index(m))};
}

// The bits of byte `number` that stand for numbers in [low, high].
std::uint8_t bits_within(std::uint64_t number, std::int64_t low, std::int64_t high)
{
    std::uint8_t bits = 0;
    for (std::size_t j = 0; j < 8; ++j) {
        const auto n = static_cast<std::int64_t>(30 * number + RESIDUES[j]);
        if (n >= low && n <= high) bits |= static_cast<std::uint8_t>(1u << j);
    }
    return bits;
}

}  // namespace

odd_prime_sieve::odd_prime_sieve(const std::vector<std::int32_t>& base_primes, std::int64_t first, std::int64_t last,
                                 const kernel_setup& setup)
    : paths_(setup.paths),
      window_segments_(std::max<std::size_t>(1, kernel_window_bytes(setup.caches.l2_bytes) / SEGMENT_BYTES)),
      tile_bytes_(kernel_tile_bytes(setup.caches.l1d_bytes)),
      small_prime_limit_(kernel_small_prime_limit(tile_bytes_)),
      window_(small_prime_limit_ + window_segments_ * SEGMENT_BYTES + 2 + small_prime_limit_ + 16),
      window_bytes_(window_.data() + small_prime_limit_),
      last_byte_(static_cast<std::uint64_t>(last) / 30)
{
    const std::size_t window_bytes = window_segments_ * SEGMENT_BYTES + 2;
    const std::uint64_t bucket_limit = kernel_bucket_prime_limit(window_bytes);
    for (const std::int32_t prime : base_primes) {
        const auto p = static_cast<std::uint64_t>(prime);
        if (p <= KERNEL_LAST_PRESIEVED_PRIME) continue;
        const auto [multiple, wheel] = first_wheel_multiple(p, static_cast<std::uint64_t>(first));
        if (p >= bucket_limit) {
            buckets_.add(multiple / 30, static_cast<std::uint32_t>(p / 30), static_cast<std::uint8_t>(residue_index(p)), wheel);
            continue;
        }
        residue_class& c = classes_[residue_index(p)];
        c.strikers.push_back({multiple / 30, static_cast<std::uint32_t>(p / 30), wheel});
        if (p < small_prime_limit_) c.small = c.strikers.size();
        if (p < window_bytes) c.dense = c.strikers.size();
    }
    buckets_.prepare(window_segments_ * SEGMENT_BYTES);
    prepare_presieve_patterns();
}

template <std::size_t R>
void odd_prime_sieve::strike_class(std::uint8_t* bytes, std::uint64_t first, std::uint64_t count, std::size_t from, std::size_t to)
{
    residue_class& c = classes_[R];
    striker* const begin = c.strikers.data();
    const std::size_t dense = std::clamp(c.dense, from, to);
    strikes::strike_all<R, strikes::strike_prime<R>>(bytes, begin + from, begin + dense, first, count);
    strikes::strike_all<R, strikes::strike_sparse<R>>(bytes, begin + dense, begin + to, first, count);
}

void odd_prime_sieve::sieve_tile(std::uint64_t first, std::size_t count)
{
    std::uint8_t* const bytes = window_bytes_ + (first - window_first_);
    presieve_tile(paths_.presieve, bytes, first, count);
    [&]<std::size_t... R>(std::index_sequence<R...>) {
        (strikes::strike_all<R, strikes::strike_small<R>>(bytes, classes_[R].strikers.data(),
                                        classes_[R].strikers.data() + std::min(classes_[R].small, classes_[R].active), first, count),
         ...);
    }(std::make_index_sequence<8>{});
}

void odd_prime_sieve::sieve_window(std::int64_t low, std::uint64_t last)
{
    const auto first = static_cast<std::uint64_t>(low) / 30;
    const auto window_end = static_cast<std::uint64_t>(low) + static_cast<std::uint64_t>(window_span()) - 1;
    window_first_ = first;
    window_last_ = std::max(last, std::min(window_end / 30, last_byte_));
    const std::size_t count = window_last_ - first + 1;
    // A prime begins to strike once its square is in the window; those
    // whose square lies beyond a tile of it find nothing to strike there.
    const std::uint64_t top = 30 * window_last_ + 29;
    for (residue_class& c : classes_) {
        while (c.active < c.strikers.size()) {
            const std::uint64_t p = 30 * std::uint64_t{c.strikers[c.active].q} + RESIDUES[&c - classes_.data()];
            if (p * p > top) break;
            ++c.active;
        }
    }
    for (std::uint64_t tile = first; tile <= window_last_; tile += tile_bytes_)
        sieve_tile(tile, std::min<std::size_t>(tile_bytes_, window_last_ - tile + 1));
    std::uint8_t* const bytes = window_bytes_;
    [&]<std::size_t... R>(std::index_sequence<R...>) {
        (strike_class<R>(bytes, first, count, std::min(classes_[R].small, classes_[R].active), classes_[R].active), ...);
    }(std::make_index_sequence<8>{});
    if (!buckets_.empty()) buckets_.strike_window(bytes, first, count);
    // The byte shared with the previous window was finished there: every
    // prime that strikes it was already active, and none strikes it again.
    if (first == kept_byte_number_) bytes[0] &= kept_byte_;
    kept_byte_number_ = window_last_;
    kept_byte_ = bytes[count - 1];
}

std::size_t odd_prime_sieve::begin_range(std::int64_t low, std::int64_t high, std::int64_t*& out)
{
    const auto first = static_cast<std::uint64_t>(low) / 30;
    const auto last = static_cast<std::uint64_t>(high) / 30;
    if (first < window_first_ || last > window_last_) sieve_window(low, last);
    // 3 and 5 have no bit; they come before every number that has one.
    if (low <= 3 && 3 <= high) *out++ = 3;
    if (low <= 5 && 5 <= high) *out++ = 5;
    range_bytes_ = window_bytes_ + (first - window_first_);
    range_first_value_ = static_cast<std::int64_t>(30 * first);
    return clip_range(range_bytes_, low, high);
}

std::size_t odd_prime_sieve::clip_range(std::uint8_t* bytes, std::int64_t low, std::int64_t high)
{
    const auto first = static_cast<std::uint64_t>(low) / 30;
    const auto last = static_cast<std::uint64_t>(high) / 30;
    const std::size_t count = last - first + 1;
    clip_count_ = count;
    clip_first_ = bytes[0];
    clip_last_ = bytes[count - 1];
    std::memcpy(clip_after_.data(), bytes + count, clip_after_.size());
    // Only [low, high] of the edge bytes is this range's; the bytes after
    // the last one, read by the last word, count as empty.
    bytes[count - 1] &= bits_within(last, low, high);
    bytes[0] &= bits_within(first, low, high);
    std::memset(bytes + count, 0, clip_after_.size());
    return (count + 7) / 8;
}

void odd_prime_sieve::unclip_range(std::uint8_t* bytes)
{
    std::memcpy(bytes + clip_count_, clip_after_.data(), clip_after_.size());
    bytes[clip_count_ - 1] = clip_last_;
    bytes[0] = clip_first_;
}

}  // namespace prvosito
