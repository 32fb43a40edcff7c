// The staging prime file of a run: created at its full size, opened for
// the way its write plan says (write_plan.hpp), written through the plan's
// sink, and closed once the workers are done.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "prvosito_arguments.hpp"
#include "result_sink.hpp"
#include "run_failure.hpp"
#include "run_files.hpp"
#include "write_plan.hpp"

namespace prvosito {

// Creates the staging prime file of `bytes` among `files` (opens the one a
// stopped run left, when `continued`) and returns the sink the workers
// write it through, as `plan` says.
struct staging_sink {
    std::unique_ptr<result_sink> sink;
    std::optional<run_failure> failure;
};
staging_sink open_staging_file(run_files& files, std::int64_t bytes, const run_options& options,
                               const write_plan& plan, bool continued = false);

// Closes the staging prime file once the workers are done; a durable run
// first waits until its data are on the disk.
std::optional<run_failure> close_staged_result(run_files& files, const run_options& options);

}  // namespace prvosito
