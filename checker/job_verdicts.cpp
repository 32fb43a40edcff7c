// Standard output is flushed first, so that a terminal shows a verdict
// and a failure in the order they were said.
#include "job_verdicts.hpp"

#include <cstdio>

namespace prvosito {

int say_failure(const run_failure& failure, int status)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", failure_line(failure).c_str());
    return status;
}

}  // namespace prvosito
