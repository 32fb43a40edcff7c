// How a run writes its staging prime file: the plan chosen by the result's
// size, the sink the workers write through, and the close once they are
// done. A result the page cache takes at memory speed goes through it in
// small blocks, a few writers at a time, each worker's slice whole; a
// larger one (against the memory the page cache may take) in the way
// measured best for such a result (tunables.hpp), in rounds of pieces so
// that the workers write near one place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "prvosito_arguments.hpp"
#include "result_sink.hpp"
#include "run_failure.hpp"
#include "run_files.hpp"

namespace prvosito {

struct write_plan {
    bool large = false;        // larger than the page cache takes at memory speed
    bool past_cache = false;   // whole pages past the page cache (O_DIRECT)
    int rounds = 1;            // pieces per slice
    std::int64_t block_bytes = 0;
    int writers_at_once = 0;
};
write_plan plan_writes(std::int64_t result_bytes, int workers);

// Creates the staging prime file of `bytes` among `files` (opens the one a
// stopped run left, when `continued`) and returns the sink the workers
// write it through, as `plan` says: past the page cache where it asks for
// that and the file system takes direct writes, else through the cache,
// with a durable run's write-behind.
struct staging_sink {
    std::unique_ptr<result_sink> sink;
    std::optional<run_failure> failure;
};
staging_sink open_staging_file(run_files& files, std::int64_t bytes, const run_options& options,
                               const write_plan& plan, bool continued = false);

// Closes the staging prime file once the workers are done; a durable run
// first waits until its data are on the disk.
std::optional<run_failure> close_staged_result(run_files& files, const run_options& options);

}  // namespace prvosito
