// Parallel runs over one prime file: the earliest fault found so far,
// reading a run block by block, and keeping a failed allocation inside its
// run.
//
// Each run lowers the earliest fault when it finds one, and stops once its
// own place lies beyond it, where nothing it could find would matter any
// more. Reading in blocks keeps memory bounded however large the file is;
// the blocks lie on a grid of the block size over the whole file, so that
// every read but a run's first and last is aligned for a direct read
// (block_reads.hpp).
// An exception must not leave a parallel region, where it would end the
// process, so a run that runs out of memory fails instead.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "block_reads.hpp"
#include "prime_file.hpp"
#include "tunables.hpp"

namespace prvosito {

inline constexpr std::int64_t NO_FAULT = std::numeric_limits<std::int64_t>::max();

// The values a run reads at a time (tunables.hpp).
inline constexpr std::size_t RUN_BLOCK_VALUES = CHECK_READ_BLOCK_VALUES;

inline void lower_earliest_fault(std::atomic<std::int64_t>& earliest, std::int64_t index)
{
    std::int64_t seen = earliest.load(std::memory_order_relaxed);
    while (index < seen && !earliest.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
    }
}

// Reads the values [first, end) of `file` in blocks and hands each to
// `visit(block, at)`, `at` being the index of its first value, until
// `visit` returns false, a read fails (that failure is returned), or
// `earliest` lies before the next block.
template <class visitor>
std::optional<run_failure> read_run_blocks(const prime_file& file, std::int64_t first, std::int64_t end,
                                           const std::atomic<std::int64_t>& earliest, visitor&& visit)
{
    constexpr auto grid = static_cast<std::int64_t>(RUN_BLOCK_VALUES);
    block_reader reader(file, std::min(RUN_BLOCK_VALUES, static_cast<std::size_t>(end - first)));
    for (std::int64_t at = first; at < end;) {
        if (at > earliest.load(std::memory_order_relaxed)) break;  // cannot find an earlier one
        const auto n = static_cast<std::size_t>(std::min(grid - at % grid, end - at));
        auto block = reader.read(at, n);
        if (auto* failure = std::get_if<run_failure>(&block)) return std::move(*failure);
        const std::int64_t next = at + static_cast<std::int64_t>(n);
        if (next < end) reader.read_ahead(next, static_cast<std::size_t>(std::min(grid, end - next)));
        if (!visit(std::get<std::span<const std::int64_t>>(block), at)) break;
        at = next;
    }
    return std::nullopt;
}

// There was not enough memory for `job` (the job's Slovak name in the
// accusative, e.g. "kontrolu") of the file at `path`.
inline run_failure out_of_memory(const char* job, const std::string& path)
{
    return run_failure{std::string("na ") + job + " suboru " + path + " nie je dost pamate."};
}

// `run()`, or an outcome whose failure is out_of_memory(job, file.path()).
template <class outcome, class run_job>
outcome guarded_run(const prime_file& file, const char* job, run_job&& run)
{
    try {
        return run();
    } catch (const std::bad_alloc&) {
        outcome failed;
        failed.failure = out_of_memory(job, file.path());
        return failed;
    }
}

}  // namespace prvosito
