// The primes that strike less than once a window wait in buckets
// (Oliveira e Silva's bucket sieve): each in the bucket of the block of
// bytes that its next multiple lies in, so that a window touches only the
// primes that strike it, however many base primes there are. The buckets
// form a ring, one per block of a window's bytes, long enough that no
// prime's next multiple lies a whole ring ahead; a prime whose square
// lies beyond the ring's reach waits in a pending list, ascending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace prvosito {

class bucket_sieve {
public:
    // A prime p = 30 q + RESIDUES[residue] whose next multiple lies in byte
    // `next_byte`, at wheel position `wheel`; added in ascending order of p.
    void add(std::uint64_t next_byte, std::uint32_t q, std::uint8_t residue, std::uint8_t wheel);
    // Once every prime is added: the ring for windows of `block_bytes` bytes.
    void prepare(std::uint64_t block_bytes);
    bool empty() const { return buckets_.empty(); }

    // Strikes every prime whose next multiple lies in the `count` bytes of
    // the window that starts at byte number `first`, and files each under
    // its next; windows are passed in ascending order.
    void strike_window(std::uint8_t* bytes, std::uint64_t first, std::uint64_t count);

private:
    struct striker {
        std::uint64_t next_byte;
        std::uint32_t q;
        std::uint8_t residue;  // index of p's residue modulo 30
        std::uint8_t wheel;
    };
    // Moves the pending primes whose next multiples come within the ring's
    // reach of byte `first` into their buckets.
    void fill(std::uint64_t first);
    // byte / block_bytes_ without a division (which measured a quarter
    // slower): the reciprocal 2^(64 + s) / block_bytes_ rounded up, with 2^s
    // the largest power of two below the block, is close enough that the
    // high half of the product, shifted by s, is exact for every byte below 2^62.
    std::size_t bucket_of(std::uint64_t byte) const
    {
        __extension__ using wide = unsigned __int128;
        const auto high = static_cast<std::uint64_t>((static_cast<wide>(byte) * block_reciprocal_) >> 64);
        return static_cast<std::size_t>(high >> block_shift_) & (buckets_.size() - 1);
    }

    std::vector<striker> pending_;  // ascending; those from pending_next_ on are in no bucket yet
    std::size_t pending_next_ = 0;
    std::vector<std::vector<striker>> buckets_;
    std::vector<striker> emptied_;  // the bucket being struck, taken out of the ring
    std::uint64_t block_bytes_ = 1;
    std::uint64_t block_reciprocal_ = 0;
    int block_shift_ = 0;
};

}  // namespace prvosito
