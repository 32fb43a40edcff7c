// The result files: the exact-count merge of the worker files into the
// merged prime file, and the gap statistics file. Both are written under
// their staging names; the driver publishes them once both are complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run_files.hpp"
#include "worker.hpp"

namespace prvosito {

struct merge_result {
    std::int64_t written_count = 0;
    std::int64_t last_prime = 0;
};

struct merge_outcome {
    merge_result result;
    std::optional<run_failure> failure;
};

// Writes 2 and then the primes of the worker files in worker order, cut off
// at `target_count` values, to files.merged_staging_path(), and deletes the
// worker files. `worker_counts[k]` is the number of primes worker k wrote;
// a worker file holding anything else is an error, as is a total below the
// target. Up to `copy_threads` threads (at most four) copy at once.
merge_outcome merge_worker_files(std::int64_t target_count, const std::vector<std::int64_t>& worker_counts,
                                 run_files& files, int copy_threads);

// Writes the header line and one "gap;count" line for every gap from 1 to
// 1499 that occurred, to `path`.
std::optional<run_failure> write_gap_statistics(const gap_histogram& gap_counts, const std::string& path);

}  // namespace prvosito
