// Standard output is flushed first, so that a terminal shows a verdict
// and a failure in the order they were said.
#include "job_verdicts.hpp"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "file_io.hpp"

namespace prvosito {

int say_failure(const run_failure& failure, int status)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", failure_line(failure).c_str());
    return status;
}

int write_answer(const std::string& text)
{
    if (write_all(STDOUT_FILENO, text.data(), text.size())) return EXIT_VALID;
    if (errno == EPIPE) return EXIT_UNREADABLE;
    return say_failure(file_failure("nepodarilo sa zapisat na", "standardny vystup", errno), EXIT_UNREADABLE);
}

}  // namespace prvosito
