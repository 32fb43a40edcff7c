// How far each piece of a run has come, as a worker hands it on while it
// sieves, so that a stopped run can be continued where it stopped. A piece
// is cut at a segment's start: everything before it is sieved, its values
// written into the result and its gaps counted, and the sieve of the rest
// needs only the numbers kept here. The run keeps no file, so it hands
// these records to an interface (progress_journal), as it hands bytes to
// the result's sink; who keeps them, and how, is the app's and the files
// room's.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gap_tally.hpp"
#include "run_failure.hpp"

namespace prvosito {

struct piece_progress {
    bool started = false;          // false: nothing of the piece is done
    bool done = false;             // the whole piece is sieved and written
    std::int64_t resume_from = 0;  // the first number not yet sieved, a segment's start (not done)
    std::int64_t next_index = 0;   // the result's index of its next value
    std::int64_t found = 0;        // odd primes found so far
    std::int64_t last_value = 0;   // the last value written into the result so far (0 if none)
    std::int64_t first_prime = 0;  // its first odd prime (0 if none yet)
    std::int64_t last_prime = 0;   // its last odd prime so far (0 if none yet)
    gap_histogram gaps{};          // the gaps counted so far inside the piece
};

// Where the workers hand their pieces' progress. note() is called by the
// worker of `piece` only once every value the record claims is written
// through the sink; it may save the records, and a failure to do so fails
// the piece. Workers call it concurrently, each for its own pieces.
class progress_journal {
public:
    virtual ~progress_journal() = default;
    virtual std::optional<run_failure> note(int piece, const piece_progress& progress) = 0;
};

// What a continued run starts from: one record per piece of the run.
struct run_resume {
    std::vector<piece_progress> pieces;
};

}  // namespace prvosito
