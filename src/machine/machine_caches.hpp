// The cache sizes the kernel is fitted to, read off the machine the run
// starts on: Linux's sysfs first (cpu0's caches), then sysconf, then sizes
// that nearly every core of the last decade has at least. Neither the
// kernel nor the run reads a file, so the app reads this once and hands
// the kernel's setup to the run (machine_kernel_setup).
#pragma once

#include <string>

#include "cpu_features.hpp"
#include "kernel.hpp"

namespace prvosito {

// The data cache sizes of the processor that the program starts on, read once.
const cache_sizes& machine_cache_sizes();

// The data and unified caches of levels 1 and 2 described in a sysfs
// folder such as /sys/devices/system/cpu/cpu0/cache (index*/level, type,
// size); a size it cannot read is 0.
cache_sizes read_sysfs_cache_sizes(const std::string& folder);

// This machine's cache sizes and the fastest paths its processor runs.
kernel_setup machine_kernel_setup();

}  // namespace prvosito
