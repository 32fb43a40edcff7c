// The result files: the exact-count merge of the worker files into the
// merged prime file, and the gap statistics file. Both are written under
// their staging names; the driver publishes them once both are complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compact_primes.hpp"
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
// worker files. `worker_files[k]` is what worker k recorded of its file; a
// file of another length, or a block that does not expand to what its
// worker recorded, is an error, as is a total below the target. Up to
// `copy_threads` threads (at most MAX_COPY_THREADS) expand blocks at once.
merge_outcome merge_worker_files(std::int64_t target_count, const std::vector<worker_file_index>& worker_files,
                                 run_files& files, int copy_threads);

// Writes the header line and one "gap;count" line for every gap from 1 to
// 1499 that occurred, to `path`.
std::optional<run_failure> write_gap_statistics(const gap_histogram& gap_counts, const std::string& path);

}  // namespace prvosito
