// The generator's exit statuses: 0 after a complete run, and these. A
// signal that ends a run gives the shell's 128+N.
#pragma once

namespace prvosito {

inline constexpr int EXIT_REJECTED = 1;    // an input was refused
inline constexpr int EXIT_RUN_FAILED = 2;  // the run could not be completed
inline constexpr int EXIT_NOT_RESUMABLE = 3;  // --pokracuj: nothing to continue, or a journal not to be trusted

}  // namespace prvosito
