// The gap statistics file: the header line, then one "gap;count" line for
// each gap that occurred, ascending. It is written under its staging name;
// the run publishes it together with the prime file once both are
// complete. This unit knows counts by index, not what they count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "result_format.hpp"
#include "run_failure.hpp"

namespace prvosito {

// The most bytes the statistics file of `bins` counts can take: its header
// and a line for every even gap below `bins`, each count at most 19 digits
// (with a byte to spare per line).
constexpr std::int64_t statistics_file_max_bytes(std::size_t bins)
{
    return static_cast<std::int64_t>(STATISTICS_HEADER.size() + (bins / 2) * sizeof("1498;9223372036854775807\n"));
}

// Writes the header line and one "gap;count" line for every gap from 1 on
// whose count in `counts` (indexed by the gap) is positive, to `path`;
// `durable`: and waits until they are on the disk.
std::optional<run_failure> write_gap_statistics(std::span<const std::int64_t> counts, const std::string& path,
                                                bool durable = false);

}  // namespace prvosito
