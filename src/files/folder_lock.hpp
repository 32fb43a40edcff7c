// One run per folder: an exclusive lock (flock) on the folder itself, so
// that no lock file is left behind, taken once both answers are accepted
// and held until both results are in place. A folder that cannot be
// locked at all (some network file systems) fails the run rather than
// risk two runs in it.
#pragma once

#include <optional>

#include "run_failure.hpp"

namespace prvosito {

// Takes an exclusive lock on the current folder, held until
// unlock_current_folder() or the end of the process; fails with one line
// when another run holds it.
std::optional<run_failure> lock_current_folder();
// Lets the next run into the folder: this run's results are in place.
void unlock_current_folder();
// Fails with lock_current_folder()'s line when another run holds the
// folder now. The lock is taken and let go at once, so a run that takes it
// meanwhile waits out that moment (a refused lock is tried again for a few
// scheduler time slices before it counts as held); a folder that cannot be
// locked at all is left for lock_current_folder() to refuse.
std::optional<run_failure> check_folder_not_busy();

}  // namespace prvosito
