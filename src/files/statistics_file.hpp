// The gap statistics file: one line for each gap between consecutive primes
// of a slice that occurred. It is written under its staging name; the
// driver publishes it together with the prime file once both are complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "file_io.hpp"
#include "gap_tally.hpp"

namespace prvosito {

// The most bytes the statistics file can take: its header and a line for
// every even gap below GAP_BINS, each count at most 19 digits.
inline constexpr std::int64_t STATISTICS_FILE_MAX_BYTES =
    sizeof("Medzera;Pocet_vyskytov\n") - 1 + (GAP_BINS / 2) * sizeof("1498;9223372036854775807\n");

// Writes the header line and one "gap;count" line for every gap from 1 to
// 1499 that occurred, to `path`; `durable`: and waits until they are on the disk.
std::optional<run_failure> write_gap_statistics(const gap_histogram& gap_counts, const std::string& path,
                                                bool durable = false);

}  // namespace prvosito
