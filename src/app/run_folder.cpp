// The disk is checked for the prime file's bytes and the statistics
// file's most, which the number of gap bins bounds, so that a full disk
// is said before the sieve rather than half-way through its writes.
#include "run_folder.hpp"

#include "disk_space.hpp"
#include "folder_lock.hpp"
#include "gap_tally.hpp"
#include "publication.hpp"
#include "result_format.hpp"
#include "stale_files.hpp"
#include "statistics_file.hpp"

namespace prvosito {

std::optional<run_failure> take_the_folder(bool durable)
{
    if (auto failure = lock_current_folder()) return failure;
    return remove_stale_run_files(durable);
}

std::optional<run_failure> check_folder_for(std::int64_t target_count, bool continued)
{
    const std::int64_t staging = continued ? 0 : prime_file_bytes(target_count);
    const std::int64_t needed = staging + statistics_file_max_bytes(GAP_BINS);
    if (auto failure = check_disk_space(static_cast<std::uint64_t>(needed))) return failure;
    if (auto failure = check_result_name_free(PRIME_FILE_NAME)) return failure;
    return check_result_name_free(STATISTICS_FILE_NAME);
}

}  // namespace prvosito
