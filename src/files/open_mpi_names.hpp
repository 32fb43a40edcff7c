// Legacy: what Open MPI's I/O put beside the staging file while
// prvosito-mpi's processes wrote it with MPI-IO, as earlier versions did.
// A job of such a version that was killed left these files; every run
// still recognises them, so that it clears them from a folder both use.
// Today only the moment in which rank 0 has MPI-IO create the staging
// file with the user's hints could leave one (on ext4 OMPIO makes none).
#pragma once

#include <string>
#include <string_view>

namespace prvosito {

// Whether `name` is a prime staging name with what Open MPI's I/O
// components put after it: OMPIO's test of the file system's locks
// (.locktest.<rank>), the files of the shared-file-pointer components
// "individual" (.data.<rank>, .metadata.<rank>) and "lockedfile"
// (-<job id>-<pid>.lock).
bool is_open_mpi_io_file(std::string_view name);

}  // namespace prvosito
