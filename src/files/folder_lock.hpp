// One run per folder: an exclusive lock (flock) on the folder itself, so
// that no lock file is left behind, taken before the first question (or,
// for a job from the command line, before anything is touched) and held
// until both results are in place. A folder that cannot be
// locked at all (some network file systems) fails the run rather than
// risk two runs in it.
#pragma once

#include <optional>

#include "run_failure.hpp"

namespace prvosito {

// Takes an exclusive lock on the current folder, held until
// unlock_current_folder() or the end of the process; fails with one line
// when another run holds it. Taking it again while this process holds it
// succeeds at once.
std::optional<run_failure> lock_current_folder();
// Lets the next run into the folder: this run's results are in place.
void unlock_current_folder();

}  // namespace prvosito
