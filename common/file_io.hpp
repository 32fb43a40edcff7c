// The file helpers both programs share: failures worded for the user,
// transfers that finish or say why not, and standard descriptors made safe.
//
// The generator and the checker each build on these and on nothing of the
// other, so this unit knows no prime, no sieve and no result name: the
// checker links only common/, and the linker keeps it from reaching the
// generator's engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "run_failure.hpp"

namespace prvosito {

// "<action> <path>", failing for error_number: said as
// "Chyba: <action> <path>: <system reason for error_number>".
run_failure file_failure(const std::string& action, const std::string& path, int error_number);

// write(2) until every byte is written; false with errno set on failure.
bool write_all(int fd, const void* data, std::size_t bytes);
bool pwrite_all(int fd, const void* data, std::size_t bytes, std::int64_t offset);
bool pread_all(int fd, void* data, std::size_t bytes, std::int64_t offset);

// Closes `fd`, reporting a failed close (which can carry a late write error).
std::optional<run_failure> close_file(int fd, const std::string& path);

// Opens any of the descriptors 0 to 2 that is closed on /dev/null, so that
// no file of the run can take its number (and the console text end up in
// it), and ignores SIGPIPE: a console whose reader went away then shows as
// a failed write, which the run reports after the results are in place,
// instead of killing the process in the middle of the run. SIGXFSZ is
// ignored too, so that a write past a file-size limit fails with EFBIG.
std::optional<run_failure> secure_standard_streams();


}  // namespace prvosito
