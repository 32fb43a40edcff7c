// A run that was stopped and can be continued, as its journal tells it:
// the job (target and share), the slicing it was cut into, and each
// piece's progress. The journal's words are laid out here; the files room
// frames, checksums, saves and reads them (journal_file.hpp) without
// knowing what they mean.
//
// A continued run must cut the numbers exactly as the stopped one did, so
// that its pieces' records fit and its statistics (counted per slice) are
// those of the first run's split: the slicing is recorded, not derived
// from the new run's workers. A journal from another format or another
// build is refused, since the bound and slicing of another build need not
// be the same; so is one whose numbers do not fit together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dialogue.hpp"
#include "piece_progress.hpp"
#include "placement.hpp"
#include "run_failure.hpp"
#include "slicing.hpp"

namespace prvosito {

// What an interrupted run says on standard error once it can be continued:
// prvosito's, and prvosito-mpi's, which names the program that stopped
// (either continues the other's run, since the journal is the same).
inline constexpr const char* RESUME_HINT = "Vypocet mozno dokoncit: prvosito --pokracuj\n";
inline constexpr const char* MPI_RESUME_HINT = "Vypocet mozno dokoncit: prvosito-mpi --pokracuj\n";

struct stopped_run {
    std::string tag;  // of its staging tmp.bin and journal (run_names.hpp)
    run_job job;
    run_slicing slicing;
    run_resume resume;  // one record per piece

    // The primes done so far, at most the target: what continuing saves.
    std::int64_t primes_done() const;
};

// The journal of `run`, as words.
std::vector<std::int64_t> journal_words(const stopped_run& run);

// One piece's record as the journal's words, appended to `words`; and
// read back from `at`, moving it past them (false when they make no
// record). A process that shares a run sends its records to the lead so.
void append_piece_words(std::vector<std::int64_t>& words, const piece_progress& piece);
bool read_piece_words(const std::vector<std::int64_t>& words, std::size_t& at, piece_progress& piece);

// A run from a journal's words, or why they cannot be trusted.
struct stopped_run_reading {
    std::optional<stopped_run> run;
    std::optional<run_failure> failure;
};
stopped_run_reading stopped_run_from_words(const std::vector<std::int64_t>& words, const std::string& journal_path);

// The run a team's journal keeps: the `continued` one, whose begun pieces'
// records must lie inside their pieces and places as `placement` sets them
// for its slicing (else a failure), or a fresh run of `job` cut as
// `slicing`, no piece begun.
struct journalled_run {
    stopped_run run;
    std::optional<run_failure> failure;
};
journalled_run run_for_journal(const run_job& job, const run_slicing& slicing, const result_placement& placement,
                               const stopped_run* continued);

}  // namespace prvosito
