// What Open MPI's I/O puts beside a file that prvosito-mpi's processes
// share, made and recognised in this one unit: the files of its shared
// file pointer component, which the program chooses for itself, and what a
// killed job leaves. It uses no MPI call, so prvosito links it too and
// clears what a killed job left in a folder they both use.
#pragma once

#include <string>
#include <string_view>

namespace prvosito {

// Whether `name` is a prime staging name with what Open MPI's I/O
// components put after it: OMPIO's test of the file system's locks
// (.locktest.<rank>), the files of the shared-file-pointer components
// "individual" (.data.<rank>, .metadata.<rank>) and "lockedfile"
// (-<job id>-<pid>.lock). A killed job leaves them; nothing else makes them.
bool is_open_mpi_io_file(std::string_view name);

// Open MPI's I/O opens a shared file pointer with every file, which this
// program never uses; the program chooses the component through this
// variable (mpi_world.cpp says why this one).
inline constexpr const char* SHARED_POINTER_CHOICE = "OMPI_MCA_sharedfp";
inline constexpr const char* SHARED_POINTER_COMPONENT = "individual";

// The two files of "individual" (<file>.data.<rank>, <file>.metadata.<rank>)
// would outlive a process that a signal ends, so they lose their names as
// soon as the file is open: the component goes on with its descriptors,
// and the removal it tries at the close finds nothing, which it ignores.
// Nothing is done where the user chose another component.
void unname_shared_pointer_files(const std::string& path, int rank);

}  // namespace prvosito
