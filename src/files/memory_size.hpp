// The memory that a run's page cache may take: the machine's, or less
// where the process lives in a memory cgroup with a lower limit, as it
// does in a container. A result larger than a share of it is written past
// the page cache (direct_writes.hpp): in a container limited to 4 GiB on a
// machine of 24 GiB, an 8 GB result through the cache would be written at
// the speed of the reclaim that the limit forces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace prvosito {

// The smaller of the machine's memory (sysconf) and the memory limit of
// the cgroups this process is in; 0 when neither is known.
std::int64_t memory_for_the_page_cache();

// The lowest memory limit of the cgroups this process is in, along each
// one's ancestors up to its hierarchy's mount: cgroup v2's memory.max and
// v1's memory.limit_in_bytes, as /proc/self/cgroup and /proc/self/mountinfo
// place them. Empty when no limit is set or none can be read. The files are
// read under `root` (empty for the system's own; a folder of a test's).
std::optional<std::int64_t> cgroup_memory_limit(const std::string& root = "");

}  // namespace prvosito
