// The staging prime file of a run as a process that shares the run sees
// it: created by the run's lead (run_files.hpp), opened here by name to
// write this process's pieces through the same write plan as the lead's,
// with POSIX calls, on a folder every process sees as one. The name is
// the lead's to remove; this only holds descriptors.
#pragma once

#include <optional>
#include <string>

#include "run_failure.hpp"

namespace prvosito {

class shared_staging_file {
public:
    shared_staging_file() = default;
    ~shared_staging_file();  // closes what is still open
    shared_staging_file(const shared_staging_file&) = delete;
    shared_staging_file& operator=(const shared_staging_file&) = delete;

    // Opens `path`, which must already exist, for writing, and with
    // `direct` a second time for direct writes (-1 where the file system
    // takes none).
    std::optional<run_failure> open(const std::string& path, bool direct);
    int fd() const { return fd_; }
    int direct_fd() const { return direct_fd_; }
    const std::string& path() const { return path_; }
    // Waits until this process's writes are on the disk (fdatasync).
    std::optional<run_failure> sync() const;
    // Closes both descriptors, reporting a late write error.
    std::optional<run_failure> close();

private:
    int fd_ = -1;
    int direct_fd_ = -1;
    std::string path_;
};

}  // namespace prvosito
