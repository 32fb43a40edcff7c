// The facts of the two result files that every program and test shares:
// their names, the width of a value of the prime file and the statistics
// file's header line. Sharing the facts is not sharing logic: the
// generator and the checker each read and write the files with code of
// their own, and the end-to-end tests keep the literal bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace prvosito {

// The prime file: 2 and then the odd primes, ascending, each a signed
// 64-bit little-endian value, with no header.
inline constexpr const char* PRIME_FILE_NAME = "tmp.bin";
inline constexpr std::int64_t VALUE_BYTES = 8;

// The bytes of a prime file of `count` values.
constexpr std::int64_t prime_file_bytes(std::int64_t count)
{
    return VALUE_BYTES * count;
}

// The statistics file: this header line, then "gap;count" lines.
inline constexpr const char* STATISTICS_FILE_NAME = "statistika_medzier.txt";
inline constexpr std::string_view STATISTICS_HEADER = "Medzera;Pocet_vyskytov\n";

}  // namespace prvosito
