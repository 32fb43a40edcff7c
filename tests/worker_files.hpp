// Reading and writing worker files in tests: what a worker's file holds,
// expanded with the index its worker recorded, and worker files made from
// a list of primes for the merge's tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "compact_primes.hpp"
#include "temp_folder.hpp"

// The primes of the file at `path`; a block that does not expand to what
// the index says ends the list with the value -1.
inline std::vector<std::int64_t> expand_worker_file(const std::string& path, const prvosito::worker_file_index& index)
{
    const std::string bytes = read_text(path);
    std::vector<std::int64_t> primes;
    for (const prvosito::prime_block& block : index.blocks) {
        const auto* start = reinterpret_cast<const std::uint8_t*>(bytes.data()) + block.file_offset;
        prvosito::block_expander expander(block, start);
        std::vector<std::int64_t> piece(static_cast<std::size_t>(block.count));
        piece.resize(expander.expand(piece.data(), piece.size()));
        primes.insert(primes.end(), piece.begin(), piece.end());
        if (!expander.matches_block()) {
            primes.push_back(-1);
            break;
        }
    }
    return primes;
}

// Writes `primes` (odd, ascending, all above `base`) to `path` as a worker
// would, in blocks of `per_block` primes, and returns the file's index.
inline prvosito::worker_file_index write_worker_file(const std::string& path, const std::vector<std::int64_t>& primes,
                                                     std::int64_t base, std::size_t per_block)
{
    prvosito::worker_file_index index;
    std::string bytes;
    for (std::size_t first = 0; first < primes.size(); first += per_block) {
        prvosito::prime_block block;
        block.file_offset = static_cast<std::int64_t>(bytes.size());
        block.base = base;
        for (std::size_t k = first; k < primes.size() && k < first + per_block; ++k) {
            std::uint8_t gap[prvosito::MAX_GAP_BYTES];
            const std::uint8_t* end = prvosito::put_gap(gap, primes[k] - base);
            bytes.append(reinterpret_cast<const char*>(gap), static_cast<std::size_t>(end - gap));
            base = primes[k];
            ++block.count;
        }
        block.last_prime = base;
        block.bytes = static_cast<std::int64_t>(bytes.size()) - block.file_offset;
        block.checksum = prvosito::block_checksum(reinterpret_cast<const std::uint8_t*>(bytes.data()) + block.file_offset,
                                                  static_cast<std::size_t>(block.bytes));
        index.blocks.push_back(block);
        index.prime_count += block.count;
    }
    index.bytes = static_cast<std::int64_t>(bytes.size());
    std::ofstream(path, std::ios::binary) << bytes;
    return index;
}
