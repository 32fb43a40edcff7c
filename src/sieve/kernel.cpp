#include "kernel.hpp"

#include "tunables.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>

namespace prvosito {

namespace {

// Byte b stands for the numbers 30 b + RESIDUES[j], bit j for the j-th.
constexpr std::uint64_t RESIDUES[8] = {1, 7, 11, 13, 17, 19, 23, 29};
// From one residue prime to 30 to the next (29 to 31 for the last).
constexpr std::uint64_t WHEEL_GAPS[8] = {6, 4, 2, 4, 2, 4, 6, 2};

constexpr std::size_t residue_index(std::uint64_t n)
{
    std::size_t j = 0;
    while (RESIDUES[j] != n % 30) ++j;
    return j;
}

// How a prime p = 30 q + RESIDUES[r] walks the wheel. Its multiple p m with
// m = RESIDUES[k] (mod 30) lies in bit bit[r][k] of its byte; the next
// multiple it strikes, p (m + WHEEL_GAPS[k]), lies q WHEEL_GAPS[k] +
// carry[r][k] bytes further on. One turn of eight strikes advances exactly
// p bytes.
struct wheel_table {
    std::uint8_t bit[8][8];
    std::uint8_t carry[8][8];
};

constexpr wheel_table WHEEL = [] {
    wheel_table t{};
    for (std::size_t r = 0; r < 8; ++r) {
        for (std::size_t k = 0; k < 8; ++k) {
            const std::uint64_t rest = RESIDUES[r] * RESIDUES[k] % 30;
            t.bit[r][k] = static_cast<std::uint8_t>(residue_index(rest));
            t.carry[r][k] = static_cast<std::uint8_t>((rest + RESIDUES[r] * WHEEL_GAPS[k]) / 30);
        }
    }
    return t;
}();

// Bytes of one segment; a window spans whole segments and a byte that it
// shares with each neighbour.
constexpr std::size_t SEGMENT_BYTES = static_cast<std::size_t>(SEGMENT_SPAN) / 30;

// Multiples of the primes from 7 to LAST_PRESIEVED are struck by and-ing
// patterns instead. The multiples of a group of primes repeat every
// product-of-the-group bytes. Each pattern holds one period plus the
// largest tile, so a tile's bytes are one contiguous run of it from any
// phase. No period exceeds 105 KiB (43 * 47 * 53 bytes), and the fifteen
// patterns take 1.3 MiB together, shared by all workers. Starting with 7
// to 19 in one pattern of 316 KiB (and the set at 1 MiB) measured
// 5.10-5.18 s for [3, 2.49e10] with the gap histogram, against 5.08-5.14 s
// for these. Eight more pairs, to 251, and-ed in AVX2 registers measured
// 5.09-5.28 s against 5.10-5.42 s, alternated. The patterns a tile reads
// (about 675 KiB with a tile's padding each) and a 341 KiB window do not
// fit a 512 KiB second-level cache together, yet smaller sets measured no
// faster there (Zen 3, 200 segments at 2.4e10, fastest of 35 runs): these
// 43.9 ms, pairs to 163 43.8, pairs to 89 (278 KiB) 44.3, pairs to 53
// (155 KiB) 45.5; so no set is chosen by the cache size.
struct presieve_group {
    std::uint64_t first_prime, last_prime;
};
constexpr presieve_group PRESIEVE_GROUPS[] = {
    {7, 17}, {19, 29}, {31, 41}, {43, 53}, {59, 61}, {67, 71}, {73, 79}, {83, 89},
    {97, 101}, {103, 107}, {109, 113}, {127, 131}, {137, 139}, {149, 151}, {157, 163}};
constexpr std::uint64_t LAST_PRESIEVED = PRESIEVE_GROUPS[std::size(PRESIEVE_GROUPS) - 1].last_prime;
static_assert(LAST_PRESIEVED == KERNEL_LAST_PRESIEVED_PRIME);

constexpr bool is_small_prime(std::uint64_t n)
{
    if (n < 2) return false;
    for (std::uint64_t d = 2; d * d <= n; ++d) {
        if (n % d == 0) return false;
    }
    return true;
}

struct presieve_pattern {
    std::uint64_t period = 1;
    std::vector<std::uint8_t> bytes;
};

presieve_pattern pattern_of(presieve_group group)
{
    presieve_pattern pattern;
    for (std::uint64_t p = group.first_prime; p <= group.last_prime; ++p) {
        if (is_small_prime(p)) pattern.period *= p;
    }
    pattern.bytes.assign(pattern.period + KERNEL_MAX_TILE_BYTES, 0xFF);
    const std::uint64_t numbers = 30 * pattern.bytes.size();
    for (std::uint64_t p = group.first_prime; p <= group.last_prime; ++p) {
        if (!is_small_prime(p)) continue;
        for (std::uint64_t n = p; n < numbers; n += 2 * p) {
            if (n % 3 == 0 || n % 5 == 0) continue;
            pattern.bytes[n / 30] &= static_cast<std::uint8_t>(~(1u << residue_index(n)));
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
        if (is_small_prime(n)) bits[n / 30] |= static_cast<std::uint8_t>(1u << residue_index(n));
    }
    return bits;
}();

// The first multiple p*m >= max(p*p, from) with m prime to 30, and the
// wheel position of m.
std::pair<std::uint64_t, std::uint8_t> first_wheel_multiple(std::uint64_t p, std::uint64_t from)
{
    std::uint64_t m = std::max(p, (from + p - 1) / p);
    while (m % 2 == 0 || m % 3 == 0 || m % 5 == 0) ++m;
    return {p * m, static_cast<std::uint8_t>(residue_index(m))};
}

// Strikes one prime p = 30 q + RESIDUES[R] from byte i, wheel position k,
// up to byte `end`, and leaves i and k at the next multiple. The residue
// is a template argument, so each strike's mask and carry are constants.
// Whole turns run unrolled while they fit; the switch enters a turn at the
// prime's position and leaves it at the first multiple past `end`.
template <std::size_t R>
void strike_prime(std::uint8_t* bytes, std::uint64_t& next, std::size_t& wheel, std::uint64_t q, std::uint64_t end)
{
    // Local copies: a store through the byte pointer could alias the
    // references, so the compiler would reload them after every strike.
    std::uint64_t i = next;
    constexpr auto mask = [](std::size_t j) { return static_cast<std::uint8_t>(~(1u << WHEEL.bit[R][j])); };
    const auto step = [q](std::size_t j) { return q * WHEEL_GAPS[j] + WHEEL.carry[R][j]; };
    const std::uint64_t p = 30 * q + RESIDUES[R];
    // One strike at wheel position j, unless byte i is past the range; then
    // the prime's place is kept for the next range.
    const auto strike_at = [&](std::size_t j) {
        if (i >= end) {
            next = i;
            wheel = j;
            return false;
        }
        bytes[i] &= mask(j);
        i += step(j);
        return true;
    };
    for (std::size_t k = wheel;; k = 0) {
        switch (k) {
        case 0:
            for (std::uint64_t o1 = step(0), o2 = o1 + step(1), o3 = o2 + step(2), o4 = o3 + step(3),
                               o5 = o4 + step(4), o6 = o5 + step(5), o7 = o6 + step(6);
                 i + p <= end; i += p) {
                bytes[i] &= mask(0);
                bytes[i + o1] &= mask(1);
                bytes[i + o2] &= mask(2);
                bytes[i + o3] &= mask(3);
                bytes[i + o4] &= mask(4);
                bytes[i + o5] &= mask(5);
                bytes[i + o6] &= mask(6);
                bytes[i + o7] &= mask(7);
            }
            if (!strike_at(0)) return;
            [[fallthrough]];
        case 1: if (!strike_at(1)) return; [[fallthrough]];
        case 2: if (!strike_at(2)) return; [[fallthrough]];
        case 3: if (!strike_at(3)) return; [[fallthrough]];
        case 4: if (!strike_at(4)) return; [[fallthrough]];
        case 5: if (!strike_at(5)) return; [[fallthrough]];
        case 6: if (!strike_at(6)) return; [[fallthrough]];
        default: if (!strike_at(7)) return;
        }
    }
}

// Strikes a prime too large for a whole turn in a range one multiple at a
// time: a plain loop, cheaper here than entering the unrolled turn.
template <std::size_t R>
void strike_sparse(std::uint8_t* bytes, std::uint64_t& next, std::size_t& wheel, std::uint64_t q, std::uint64_t end)
{
    std::uint64_t i = next;
    std::size_t k = wheel;
    while (i < end) {
        bytes[i] &= static_cast<std::uint8_t>(~(1u << WHEEL.bit[R][k]));
        i += q * WHEEL_GAPS[k] + WHEEL.carry[R][k];
        k = (k + 1) % 8;
    }
    next = i;
    wheel = k;
}

// Strikes a small prime p = 30 q + RESIDUES[R] (p below SMALL_PRIME_LIMIT)
// through a tile, like strike_prime but without a branch at the tile's
// edges. Its trick: it strikes whole turns of the wheel only, from the
// turn its next multiple lies in to the turn that `end` lies in. The
// strikes before that multiple hit composites already struck (or, in the
// window's first tile, the slack bytes before the window); those from
// `end` on hit the next tile before its patterns are copied in, or the
// slack after the window, so nothing sees them. Entering mid-turn and
// leaving at the first multiple past `end` would each cost a mispredicted
// branch per prime and tile; here only the loop's end is unpredictable.
template <std::size_t R>
void strike_small(std::uint8_t* bytes, std::uint64_t& next, std::size_t& wheel, std::uint64_t q, std::uint64_t end)
{
    if (next >= end) return;  // its square lies beyond this tile
    constexpr auto mask = [](std::size_t j) { return static_cast<std::uint8_t>(~(1u << WHEEL.bit[R][j])); };
    const auto step = [q](std::size_t j) { return static_cast<std::int64_t>(q * WHEEL_GAPS[j] + WHEEL.carry[R][j]); };
    const std::int64_t o1 = step(0), o2 = o1 + step(1), o3 = o2 + step(2), o4 = o3 + step(3), o5 = o4 + step(4),
                       o6 = o5 + step(5), o7 = o6 + step(6), p = static_cast<std::int64_t>(30 * q + RESIDUES[R]);
    const std::int64_t offsets[9] = {0, o1, o2, o3, o4, o5, o6, o7, p};
    const auto stop = static_cast<std::int64_t>(end);
    std::int64_t turn = static_cast<std::int64_t>(next) - offsets[wheel];
    do {
        bytes[turn] &= mask(0);
        bytes[turn + o1] &= mask(1);
        bytes[turn + o2] &= mask(2);
        bytes[turn + o3] &= mask(3);
        bytes[turn + o4] &= mask(4);
        bytes[turn + o5] &= mask(5);
        bytes[turn + o6] &= mask(6);
        bytes[turn + o7] &= mask(7);
        turn += p;
    } while (turn < stop);
    turn -= p;
    // The last turn began before `end`; its first multiple from `end` on.
    const std::size_t k = 1 + std::size_t{turn + o1 < stop} + std::size_t{turn + o2 < stop} + std::size_t{turn + o3 < stop} +
                          std::size_t{turn + o4 < stop} + std::size_t{turn + o5 < stop} + std::size_t{turn + o6 < stop} +
                          std::size_t{turn + o7 < stop};
    next = static_cast<std::uint64_t>(turn + offsets[k]);
    wheel = k % 8;
}

// Strikes each prime of [from, to), all with residue RESIDUES[R], from its
// next multiple up to byte `end` of the range that starts at byte `base`.
template <std::size_t R, auto STRIKE>
void strike_all(std::uint8_t* bytes, auto* from, auto* to, std::uint64_t base, std::uint64_t end)
{
    for (auto* s = from; s != to; ++s) {
        std::uint64_t i = s->next_byte - base;
        std::size_t k = s->wheel;
        STRIKE(bytes, i, k, s->q, end);
        s->next_byte = base + i;
        s->wheel = static_cast<std::uint8_t>(k);
    }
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

// Each tile byte is the and of one byte of every pattern, a vector register
// at a time and stored once, so more patterns cost a load each and no extra
// pass over the tile. The vector's width is the only difference between
// the paths: the same loop is compiled for each instruction set, and SSE2
// is on every x86-64. Returns the bytes done, a whole number of vectors.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline std::size_t and_patterns(std::uint8_t* bytes, const std::uint8_t* const* runs, std::size_t count)
{
    using vector [[gnu::vector_size(WIDTH)]] = std::uint8_t;
    std::size_t b = 0;
    for (; b + WIDTH <= count; b += WIDTH) {
        vector chunk, next;
        std::memcpy(&chunk, runs[0] + b, WIDTH);
        for (std::size_t g = 1; g < std::size(PRESIEVE_GROUPS); ++g) {
            std::memcpy(&next, runs[g] + b, WIDTH);
            chunk &= next;
        }
        std::memcpy(bytes + b, &chunk, WIDTH);
    }
    return b;
}

std::size_t and_patterns_sse2(std::uint8_t* bytes, const std::uint8_t* const* runs, std::size_t count)
{
    return and_patterns<16>(bytes, runs, count);
}

[[gnu::target("avx2")]] std::size_t and_patterns_avx2(std::uint8_t* bytes, const std::uint8_t* const* runs, std::size_t count)
{
    return and_patterns<32>(bytes, runs, count);
}

[[gnu::target("avx512f,avx512bw")]] std::size_t and_patterns_avx512(std::uint8_t* bytes, const std::uint8_t* const* runs,
                                                                     std::size_t count)
{
    return and_patterns<64>(bytes, runs, count);
}

}  // namespace

kernel_setup machine_kernel_setup()
{
    return {machine_cache_sizes(), best_kernel_paths()};
}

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
        if (p <= LAST_PRESIEVED) continue;
        const auto [multiple, wheel] = first_wheel_multiple(p, static_cast<std::uint64_t>(first));
        if (p >= bucket_limit) {
            pending_.push_back({multiple / 30, static_cast<std::uint32_t>(p / 30), static_cast<std::uint8_t>(residue_index(p)), wheel});
            continue;
        }
        residue_class& c = classes_[residue_index(p)];
        c.strikers.push_back({multiple / 30, static_cast<std::uint32_t>(p / 30), wheel});
        if (p < small_prime_limit_) c.small = c.strikers.size();
        if (p < window_bytes) c.dense = c.strikers.size();
    }
    if (!pending_.empty()) {
        // A window may span three blocks, and a prime's step is at most
        // a fifth of it in bytes (6 q + 1): the ring reaches past both.
        block_bytes_ = window_segments_ * SEGMENT_BYTES;
        block_shift_ = static_cast<int>(std::bit_width(block_bytes_ - 1)) - 1;
        __extension__ using wide = unsigned __int128;
        block_reciprocal_ = static_cast<std::uint64_t>(((static_cast<wide>(1) << (64 + block_shift_)) - 1) / block_bytes_ + 1);
        const std::uint64_t longest_step = 6 * std::uint64_t{pending_.back().q} + 6;
        buckets_.resize(std::bit_ceil(longest_step / block_bytes_ + 6));
    }
    presieve_patterns();  // built here, not in the middle of a worker's first range
}

void odd_prime_sieve::copy_pattern(std::uint8_t* bytes, std::uint64_t first, std::size_t count)
{
    const auto& patterns = presieve_patterns();
    constexpr std::size_t GROUPS = std::size(PRESIEVE_GROUPS);
    std::array<const std::uint8_t*, GROUPS> runs{};
    for (std::size_t g = 0; g < GROUPS; ++g) runs[g] = patterns[g].bytes.data() + first % patterns[g].period;
    std::size_t b = paths_.presieve == presieve_path::avx512bw ? and_patterns_avx512(bytes, runs.data(), count)
                    : paths_.presieve == presieve_path::avx2   ? and_patterns_avx2(bytes, runs.data(), count)
                                                               : and_patterns_sse2(bytes, runs.data(), count);
    for (; b < count; ++b) {
        std::uint8_t byte = 0xFF;
        for (const std::uint8_t* const run : runs) byte &= run[b];
        bytes[b] = byte;
    }
    for (b = first; b < std::min<std::uint64_t>(first + count, PRESIEVED_PRIME_BITS.size()); ++b)
        bytes[b - first] |= PRESIEVED_PRIME_BITS[b];
    if (first == 0) bytes[0] &= static_cast<std::uint8_t>(~1u);
}

template <std::size_t R>
void odd_prime_sieve::strike_class(std::uint8_t* bytes, std::uint64_t first, std::uint64_t count, std::size_t from, std::size_t to)
{
    residue_class& c = classes_[R];
    striker* const begin = c.strikers.data();
    const std::size_t dense = std::clamp(c.dense, from, to);
    strike_all<R, strike_prime<R>>(bytes, begin + from, begin + dense, first, count);
    strike_all<R, strike_sparse<R>>(bytes, begin + dense, begin + to, first, count);
}

void odd_prime_sieve::sieve_tile(std::uint64_t first, std::size_t count)
{
    std::uint8_t* const bytes = window_bytes_ + (first - window_first_);
    copy_pattern(bytes, first, count);
    [&]<std::size_t... R>(std::index_sequence<R...>) {
        (strike_all<R, strike_small<R>>(bytes, classes_[R].strikers.data(),
                                        classes_[R].strikers.data() + std::min(classes_[R].small, classes_[R].active), first, count),
         ...);
    }(std::make_index_sequence<8>{});
}

void odd_prime_sieve::fill_buckets(std::uint64_t first)
{
    // Blocks from first's up to ring - 2 beyond it: a prime struck in this
    // window moves at most three blocks and its step on, so no two live
    // blocks share a bucket.
    const std::uint64_t reach = (first / block_bytes_ + buckets_.size() - 2) * block_bytes_;
    for (; pending_next_ < pending_.size() && pending_[pending_next_].next_byte < reach; ++pending_next_) {
        const bucket_striker& s = pending_[pending_next_];
        buckets_[bucket_of(s.next_byte)].push_back(s);
    }
}

void odd_prime_sieve::strike_buckets(std::uint8_t* bytes, std::uint64_t first, std::uint64_t count)
{
    const std::uint64_t last = first + count - 1;
    const std::size_t ring_mask = buckets_.size() - 1;
    for (std::uint64_t block = first / block_bytes_; block <= last / block_bytes_; ++block) {
        std::vector<bucket_striker>& bucket = buckets_[block & ring_mask];
        emptied_.swap(bucket);
        for (bucket_striker s : emptied_) {
            if (s.next_byte <= last) {
                // Usually one strike; a window may hold a few of a prime near the limit.
                std::uint64_t i = s.next_byte - first;
                std::size_t k = s.wheel;
                do {
                    bytes[i] &= static_cast<std::uint8_t>(~(1u << WHEEL.bit[s.residue][k]));
                    i += s.q * WHEEL_GAPS[k] + WHEEL.carry[s.residue][k];
                    k = (k + 1) % 8;
                } while (i < count);
                s.next_byte = first + i;
                s.wheel = static_cast<std::uint8_t>(k);
            }
            buckets_[bucket_of(s.next_byte)].push_back(s);
        }
        emptied_.clear();
    }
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
    if (!buckets_.empty()) {
        fill_buckets(first);
        strike_buckets(bytes, first, count);
    }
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
