// The earliest fault found so far by parallel runs over one file: each run
// lowers it when it finds one, and stops once its own place lies beyond it,
// where nothing it could find would matter any more.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace prvosito {

inline constexpr std::int64_t NO_FAULT = std::numeric_limits<std::int64_t>::max();

inline void lower_earliest_fault(std::atomic<std::int64_t>& earliest, std::int64_t index)
{
    std::int64_t seen = earliest.load(std::memory_order_relaxed);
    while (index < seen && !earliest.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
    }
}

}  // namespace prvosito
