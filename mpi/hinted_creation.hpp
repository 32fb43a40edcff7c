// The staging file created by MPI-IO with the run's hints (file_hints.hpp),
// on rank 0 alone: a parallel file system lays a file out (its stripes,
// their size, the servers) when MPI-IO creates it with them, and not
// later. MPI-IO only creates the file; everything after, the reservation
// and every write, is the POSIX path that prvosito-mpi takes without
// hints, since MPI-IO carries neither the drop-behind nor uncached writes.
#pragma once

#include <cstdint>
#include <optional>

#include "file_hints.hpp"
#include "run_failure.hpp"
#include "run_files.hpp"

namespace prvosito {

// The limits of this MPI library's info keys and values.
info_limits mpi_info_limits();

// Creates `files`' staging prime file through MPI-IO with `asked`'s hints,
// as fresh as run_files makes it (whatever the name held removed, created
// exclusively, not through a link), says on standard error what the file
// system kept when the report is asked, and takes the file up with `bytes`
// reserved, its descriptor among the run files'.
std::optional<run_failure> create_staging_with_hints(run_files& files, const file_hints& asked, std::int64_t bytes);

}  // namespace prvosito
