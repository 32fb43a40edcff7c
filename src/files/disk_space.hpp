// Whether a run's files fit: before anything is written, what the run
// will write is compared with the free space of the folder, so that a
// disk too small refuses the run at once instead of half-way. An earlier
// tmp.bin stays until the new one is published, so its blocks are not
// free; when it is what takes the room, the refusal says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "run_failure.hpp"

namespace prvosito {

// Fails when `needed` bytes do not fit in the current folder's free space
// (for an unprivileged writer); a folder whose free space is unknown fits.
std::optional<run_failure> check_disk_space(std::uint64_t needed);

// The refusal's words (its failure's message) for `needed` bytes against
// `free` (fewer): both in GB, with as many decimals as show them apart,
// two at least.
std::string disk_space_refusal(std::uint64_t needed, std::uint64_t free);

// Bytes free for an unprivileged writer in the current folder, if known.
std::optional<std::uint64_t> free_bytes_in_current_folder();

// The bytes that deleting the earlier tmp.bin would free (none when it does
// not exist or has another name too).
std::uint64_t earlier_result_bytes();

}  // namespace prvosito
