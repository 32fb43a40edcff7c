// What killed runs left in the folder. A run that holds the folder lock
// knows that no other run is using the folder, so every temporary it finds
// there was left by a run that was killed outright (SIGKILL, a power cut).
// Before removing anything it settles the publication that such a run may
// have been in the middle of (publication.hpp): from the complete marker
// and the names present, the new pair goes in place or the earlier pair
// stays, so the folder never holds one result of each run.
#pragma once

#include <optional>

#include "run_failure.hpp"

namespace prvosito {

// Finishes or rolls back the publication of a run killed in the middle of
// it, then removes every file of the current folder whose name is a run
// temporary (run_names.hpp) or one that Open MPI's I/O puts beside a
// staging file (open_mpi_names.hpp), but for the staging tmp.bin and
// journal of a resumable pair (journal_file.hpp), which a later run
// continues or replaces. Called with the folder lock
// held. Fails when a publication cannot be settled or a temporary cannot
// be removed; a folder under such a name is no temporary and stays. A
// `durable` run settles as a durable publication publishes.
std::optional<run_failure> remove_stale_run_files(bool durable = false);

}  // namespace prvosito
