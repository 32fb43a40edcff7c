// The folder a run works in: taken for the run alone, cleared of what
// killed runs left, and checked before any file of the run is written.
// The lead of a team does this; the other processes write only into the
// lead's staging file.
#pragma once

#include <cstdint>
#include <optional>

#include "run_failure.hpp"

namespace prvosito {

// One run per folder: a second run started here stops before it touches
// anything, and a run with the folder to itself removes what killed runs
// left (prvosito-mpi's too) but a stopped run's resumable pair, settling a publication they interrupted as
// its own would be made: durably for a `durable` run. The dialogue may
// have taken the lock already; it is then kept.
std::optional<run_failure> take_the_folder(bool durable);

// Refuses a run whose files cannot fit, or whose result names are taken
// by what a rename cannot replace, before any of its files is written. A
// `continued` run's staging file is already there, so it needs room for its
// statistics alone.
std::optional<run_failure> check_folder_for(std::int64_t target_count, bool continued = false);

}  // namespace prvosito
