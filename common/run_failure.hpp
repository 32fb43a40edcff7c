// Errors as values: what fails in a run travels up as a run_failure, the
// message already worded for the user, until the program's main decides
// the exit status and prints it. Nothing below main prints a failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace prvosito {

// One failure of a run, already worded for the user (one Slovak line).
struct run_failure {
    std::string message;
};

// `first` with the failure to remove a temporary added to its line, so
// that a failed run still says one thing on one line.
inline run_failure with_removal_failure(run_failure first, const std::optional<run_failure>& removal)
{
    if (!removal || removal->message == first.message) return first;
    constexpr std::string_view lead = "Chyba: ";
    std::string_view added = removal->message;
    if (added.starts_with(lead)) added.remove_prefix(lead.size());
    first.message += "; ";
    first.message += added;
    return first;
}

}  // namespace prvosito
