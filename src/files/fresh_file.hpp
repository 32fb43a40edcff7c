// A run's new file, made where nothing planted under its name can steer
// the write: whatever the name held is removed, and the file is created
// exclusively without following links, inside a cleanup hold, so that an
// interrupt removes it whenever it comes. The run's staging files and
// the statistics file are made so. A file that another library must
// create (MPI-IO, so that a parallel file system lays it out by the
// run's hints) gets the same discipline in two steps: the name cleared
// here, the library's exclusive creation (which follows no link), and the
// new file opened here and checked to be that fresh file.
#pragma once

#include <optional>
#include <string>

#include "run_failure.hpp"

namespace prvosito {

// Creates `path` as a new, empty file for reading and writing and returns
// its descriptor; on failure, sets `failure` and returns nothing.
std::optional<int> create_fresh_file(const std::string& path, unsigned mode, run_failure& failure);

// Removes whatever `path` holds, inside a cleanup hold, for a library to
// create it exclusively next.
std::optional<run_failure> clear_fresh_name(const std::string& path);
// Opens `path`, which a library has just created exclusively, for reading
// and writing without following a link, and checks that it is still that
// fresh file: regular, empty, with one name and this user's; its
// descriptor, or nothing with `failure` set.
std::optional<int> open_created_fresh_file(const std::string& path, run_failure& failure);

}  // namespace prvosito
