// The system's text for an errno is the C library's (strerror's), through
// std::error_code so that it is safe from any thread.
#include "run_failure.hpp"

#include <system_error>

namespace prvosito {

std::string failure_text(const run_failure& failure)
{
    if (failure.error_number == 0) return failure.message;
    return failure.message + ": " + std::error_code(failure.error_number, std::generic_category()).message();
}

std::string failure_line(const run_failure& failure)
{
    return std::string(FAILURE_LEAD) + failure_text(failure);
}

run_failure followed_by(const run_failure& first, const run_failure& then)
{
    return run_failure{failure_text(first) + "; " + then.message, then.error_number};
}

}  // namespace prvosito
