// A run's new file, made where nothing planted under its name can steer
// the write: whatever the name held is removed, and the file is created
// exclusively without following links, inside a cleanup hold, so that an
// interrupt removes it whenever it comes. The run's staging files and
// the statistics file are made so.
#pragma once

#include <optional>
#include <string>

#include "run_failure.hpp"

namespace prvosito {

// Creates `path` as a new, empty file for reading and writing and returns
// its descriptor; on failure, sets `failure` and returns nothing.
std::optional<int> create_fresh_file(const std::string& path, unsigned mode, run_failure& failure);

}  // namespace prvosito
