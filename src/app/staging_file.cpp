// The plan is decided from the result's size alone, before the file
// exists; the file system's answer to a second, direct descriptor can
// still send a large result through the page cache, in the cache's sizes.
#include "staging_file.hpp"

#include <algorithm>

#include "direct_writes.hpp"
#include "durability.hpp"
#include "file_sink.hpp"
#include "tunables.hpp"

namespace prvosito {

namespace {

std::unique_ptr<result_sink> sink_for(const run_files& files, const run_options& options, const write_plan& plan)
{
    if (plan.past_cache && files.prime_direct_fd() >= 0) {
        return std::make_unique<direct_file_sink>(files.prime_staging_fd(), files.prime_direct_fd(),
                                                  files.prime_staging_path(), plan.block_bytes, plan.writers_at_once);
    }
    // A file system that takes no direct writes gets the sizes of the page cache's way.
    const bool cached_plan = !plan.past_cache;
    return std::make_unique<file_sink>(files.prime_staging_fd(), files.prime_staging_path(),
                                       cached_plan ? plan.block_bytes : WRITE_BLOCK_BYTES,
                                       cached_plan ? plan.writers_at_once : MAX_CONCURRENT_WRITES,
                                       options.durable ? WRITE_BEHIND_BYTES : 0);
}

}  // namespace

write_plan plan_writes(std::int64_t result_bytes, int workers)
{
    if (!outgrows_page_cache(result_bytes)) return {false, false, 1, WRITE_BLOCK_BYTES, MAX_CONCURRENT_WRITES};
    const int writers = LARGE_RESULT_WRITERS_AT_ONCE > 0 ? std::min(LARGE_RESULT_WRITERS_AT_ONCE, workers) : workers;
    return {true, LARGE_RESULT_PAST_THE_CACHE, LARGE_RESULT_ROUNDS, LARGE_RESULT_WRITE_BLOCK_BYTES, writers};
}

staging_sink open_staging_file(run_files& files, std::int64_t bytes, const run_options& options,
                               const write_plan& plan, bool continued)
{
    if (auto failure = continued ? files.open_prime_staging(bytes) : files.create_prime_staging(bytes)) {
        return {nullptr, failure};
    }
    if (plan.past_cache) {
        if (auto failure = files.open_prime_direct()) return {nullptr, failure};
    }
    return {sink_for(files, options, plan), std::nullopt};
}

std::optional<run_failure> close_staged_result(run_files& files, const run_options& options)
{
    if (options.durable && files.prime_staging_fd() >= 0) {
        if (auto failure = sync_data(files.prime_staging_fd(), files.prime_staging_path())) return failure;
    }
    return files.close_prime_staging();
}

}  // namespace prvosito
