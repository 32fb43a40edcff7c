// The direct descriptor is opened only for a plan that writes past the
// page cache; a file system that takes no direct writes leaves it -1, and
// the plan's sink then writes through the cache.
#include "staging_file.hpp"

#include "durability.hpp"

namespace prvosito {

staging_sink open_staging_file(run_files& files, std::int64_t bytes, const run_options& options,
                               const write_plan& plan, bool continued)
{
    if (auto failure = continued ? files.open_prime_staging(bytes) : files.create_prime_staging(bytes)) {
        return {nullptr, failure};
    }
    if (plan.way == write_way::direct) {
        if (auto failure = files.open_prime_direct()) return {nullptr, failure};
    }
    const staging_descriptors descriptors{files.prime_staging_fd(), files.prime_direct_fd(), files.prime_staging_path()};
    return {sink_for_plan(plan, descriptors, options.durable), std::nullopt};
}

std::optional<run_failure> close_staged_result(run_files& files, const run_options& options)
{
    if (options.durable && files.prime_staging_fd() >= 0) {
        if (auto failure = sync_data(files.prime_staging_fd(), files.prime_staging_path())) return failure;
    }
    return files.close_prime_staging();
}

}  // namespace prvosito
