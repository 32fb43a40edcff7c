// Reading a prime file in large blocks at the disk's speed, whatever the
// page cache holds of it.
//
// A block that is in the page cache is copied from there (a plain pread),
// so a warm file reads as fast as ever and stays cached. A block that is
// not is read past the cache (O_DIRECT): reading a file of gigabytes
// through the cache would make the cache grow by as much, and on a machine
// that hands freed memory back to its host every fresh page of cache costs
// system time that a direct read never pays. mincore(2) tells the two
// apart without reading or faulting in a page. Where the file system
// refuses direct reads, every block is read plainly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "prime_file.hpp"

namespace prvosito {

// What a direct read's offset, length and memory are aligned to: the
// logical block of every disk in use, and the page of the machines in use.
inline constexpr std::size_t DIRECT_READ_ALIGNMENT = 4096;

// One thread's reader of blocks of up to `max_values` values of `file`,
// into a buffer of its own (allocated at construction: std::bad_alloc).
class block_reader {
public:
    block_reader(const prime_file& file, std::size_t max_values);

    // Values [first, first + count) (0-based), count <= max_values,
    // decoded; the view is valid until the next read.
    std::variant<std::span<const std::int64_t>, run_failure> read(std::int64_t first, std::size_t count);

private:
    struct aligned_free {
        void operator()(std::int64_t* values) const
        {
            ::operator delete[](values, std::align_val_t{DIRECT_READ_ALIGNMENT});
        }
    };

    bool is_cached(std::int64_t from, std::int64_t to);
    std::optional<run_failure> read_direct(std::int64_t from, std::int64_t to, std::int64_t aligned_from);

    const prime_file& file_;
    std::unique_ptr<std::int64_t[], aligned_free> buffer_;  // starts on an aligned offset of the file
    std::vector<unsigned char> resident_;  // mincore's answer, one byte a page
    bool direct_ = true;                   // false once direct reads are refused
};

}  // namespace prvosito
