// Putting a run's two results in place as one pair, and finishing or
// undoing a publication that a kill interrupted.
//
// Both results are complete under names of their own before this starts.
// Every step is one rename or link that leaves the folder in a state the
// next run can read back from the names alone: the complete marker says a
// publication is under way, the staging name of tmp.bin is missing exactly
// when the new tmp.bin is in place, and the earlier tmp.bin keeps a second
// name until the new pair is. So a refused step rolls back to the earlier
// pair, and a killed publication is finished or rolled back by the next
// run with the same steps. This unit knows names, not what the files hold
// nor who runs it; the steps use system calls only, so a caller may run
// them with signals held off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "run_failure.hpp"
#include "run_names.hpp"

namespace prvosito {

// A refused step: its errno and the name it concerned.
struct publication_step {
    int error = 0;
    const char* path = nullptr;
};

struct publication_outcome {
    publication_step refused;   // no error: the new pair is in place
    bool settled = true;        // false: a refused step could not be rolled back either, and the names stay for the next run
    bool earlier_kept = false;  // in place, with the earlier tmp.bin still under its second name
};

// Puts the new pair in place once both staging files are complete, their
// data on the disk where `durable`. A refused step leaves the earlier
// pair. `durable`: every step that the settling of an interrupted
// publication relies on reaches the disk before the next step begins (a
// sync of the folder before the complete marker, before the new tmp.bin
// takes its name, and before the statistics take theirs), and a failed
// sync rolls back like a refused rename.
publication_outcome publish_pair(const publication_names& names, bool durable);

// Finishes, from whatever step it reached, the publication whose complete
// marker `names` holds, its steps synced like a durable publication's
// where `durable`; a step refused now rolls it back to the earlier pair.
publication_outcome settle_interrupted_publication(const publication_names& names, bool durable = false);

// The earlier tmp.bin's second name when it could not be removed.
struct earlier_result_left {
    int error = 0;            // 0: the name is gone
    std::uint64_t bytes = 0;  // the file's size
};

// The last step, once the new pair is in place: the earlier tmp.bin's
// second name goes, and with it the earlier tmp.bin, whose blocks are then
// freed in the background (detached_release.hpp): freeing gigabytes takes
// seconds. The pair is in place whatever this step meets; a name it cannot
// remove waits for the next run.
earlier_result_left drop_earlier_result(const publication_names& names);

// The errno a rename over `path` would surely meet, or 0: a folder, an
// immutable or append-only file, and a mount point (a bind-mounted file, as
// container volumes are) cannot be replaced.
int replacement_refusal(const char* path);

// Fails when a result name is taken by something a rename cannot replace.
std::optional<run_failure> check_result_name_free(const std::string& final_path);

}  // namespace prvosito
