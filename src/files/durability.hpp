// Getting a run's results onto the disk, for runs that promise them there
// (prvosito --fsync): write-back started early, a sync of a file's data and
// a sync of the folder's names. The page cache alone survives a kill but
// not a power cut or a kernel crash, so a durable run waits for the disk
// before it publishes and again before it reports. A failed sync is a
// failed write and is never retried: the kernel may already have dropped
// the pages it could not write, and a second call would then succeed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "file_io.hpp"

namespace prvosito {

// The folder whose names a run publishes: the current one.
inline constexpr const char* CURRENT_FOLDER = ".";

// Starts writing [offset, offset + bytes) of `fd` back to the disk and
// returns without waiting for it (sync_file_range's SYNC_FILE_RANGE_WRITE),
// so that the disk works while the writer goes on. This makes nothing
// durable by itself; it leaves the final sync little to wait for.
std::optional<run_failure> start_write_back(int fd, std::int64_t offset, std::int64_t bytes, const std::string& path);

// Waits until the data of `fd`, and what reading them back needs (the
// size, the extents), are on the disk (fdatasync).
std::optional<run_failure> sync_data(int fd, const std::string& path);

// Waits until the names of the current folder are on the disk: 0, or the
// errno of the open or the fsync that failed. System calls only, so that it
// may run where an interrupt is held off.
int current_folder_sync_error();
// The same as a failure worded for the user.
std::optional<run_failure> sync_current_folder();
run_failure folder_sync_failure(int error);

}  // namespace prvosito
