// Errors as values: what fails in a run travels up as a run_failure, the
// message already worded for the user, until the program's main decides
// the exit status and prints it. Nothing below main prints a failure.
#pragma once

#include <string>

namespace prvosito {

// One failure of a run, already worded for the user (one Slovak line).
struct run_failure {
    std::string message;
};

}  // namespace prvosito
