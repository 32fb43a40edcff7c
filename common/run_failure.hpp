// Errors as values: what fails in a run travels up as a run_failure until
// the program's main decides the exit status and says it. Nothing below
// main prints a failure.
//
// A failure is what failed and, when the system gave one, its errno: the
// "Chyba: " lead and the system's text are added once, where the failure
// is said (failure_line), so that no message carries the lead and two
// failures can be joined without taking one apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace prvosito {

// One failure of a run.
struct run_failure {
    std::string message;   // what failed, one Slovak clause, without the lead
    int error_number = 0;  // the errno that says why, 0 when the message says it all

    bool operator==(const run_failure&) const = default;
};

// What every failure's line starts with.
inline constexpr std::string_view FAILURE_LEAD = "Chyba: ";

// The message and, when there is an errno, ": " and the system's text for it.
std::string failure_text(const run_failure& failure);

// The line that says the failure: the lead and failure_text, without a newline.
std::string failure_line(const run_failure& failure);

// `first`, then "; " and `then`, as one failure on one line: a failed run
// whose temporaries could not be removed still says one thing.
run_failure followed_by(const run_failure& first, const run_failure& then);

// `first` with the failure to remove a temporary added to its line, so
// that a failed run still says one thing on one line; a removal that
// failed as `first` did is said once.
inline run_failure with_removal_failure(const run_failure& first, const std::optional<run_failure>& removal)
{
    if (!removal || *removal == first) return first;
    return followed_by(first, *removal);
}

}  // namespace prvosito
