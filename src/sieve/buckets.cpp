// The ring is a power of two of buckets, so that a block's bucket is a
// mask of its number; a struck prime goes back into the ring at once,
// under the block of its next multiple.
#include "buckets.hpp"

#include <bit>

#include "wheel.hpp"

namespace prvosito {

void bucket_sieve::add(std::uint64_t next_byte, std::uint32_t q, std::uint8_t residue, std::uint8_t wheel)
{
    pending_.push_back({next_byte, q, residue, wheel});
}

void bucket_sieve::prepare(std::uint64_t block_bytes)
{
    if (pending_.empty()) return;
    // A window may span three blocks, and a prime's step is at most a
    // fifth of it in bytes (6 q + 1): the ring reaches past both.
    block_bytes_ = block_bytes;
    block_shift_ = static_cast<int>(std::bit_width(block_bytes_ - 1)) - 1;
    __extension__ using wide = unsigned __int128;
    block_reciprocal_ = static_cast<std::uint64_t>(((static_cast<wide>(1) << (64 + block_shift_)) - 1) / block_bytes_ + 1);
    const std::uint64_t longest_step = 6 * std::uint64_t{pending_.back().q} + 6;
    buckets_.resize(std::bit_ceil(longest_step / block_bytes_ + 6));
}

void bucket_sieve::fill(std::uint64_t first)
{
    // Blocks from first's up to ring - 2 beyond it: a prime struck in this
    // window moves at most three blocks and its step on, so no two live
    // blocks share a bucket.
    const std::uint64_t reach = (first / block_bytes_ + buckets_.size() - 2) * block_bytes_;
    for (; pending_next_ < pending_.size() && pending_[pending_next_].next_byte < reach; ++pending_next_) {
        const striker& s = pending_[pending_next_];
        buckets_[bucket_of(s.next_byte)].push_back(s);
    }
}

void bucket_sieve::strike_window(std::uint8_t* bytes, std::uint64_t first, std::uint64_t count)
{
    fill(first);
    const std::uint64_t last = first + count - 1;
    const std::size_t ring_mask = buckets_.size() - 1;
    for (std::uint64_t block = first / block_bytes_; block <= last / block_bytes_; ++block) {
        std::vector<striker>& bucket = buckets_[block & ring_mask];
        emptied_.swap(bucket);
        for (striker s : emptied_) {
            if (s.next_byte <= last) {
                // Usually one strike; a window may hold a few of a prime near the limit.
                std::uint64_t i = s.next_byte - first;
                std::size_t k = s.wheel;
                do {
                    bytes[i] &= wheel::clear_mask(s.residue, k);
                    i += wheel::step(s.residue, k, s.q);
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

}  // namespace prvosito
