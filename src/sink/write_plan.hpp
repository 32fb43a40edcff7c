// How a run writes its result, decided in this one place for prvosito and
// for every process of prvosito-mpi: the way (uncached buffered writes
// through the page cache dropping what is written, uncached buffered
// writes, through the page cache keeping it, or past it), the
// block a worker gathers before it writes, how many workers write at once
// and into how many rounds of pieces each slice is cut. The ways were
// measured against one another on every machine the program runs on
// (tunables.hpp); a user who knows their storage better forces one with
// PRVOSITO_WRITES.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "result_sink.hpp"
#include "run_failure.hpp"

namespace prvosito {

// The ways a result can be written.
enum class write_way {
    dropbehind,  // through the page cache, each worker dropping what it wrote once written back
    uncached,    // uncached buffered writes (RWF_DONTCACHE), the drop-behind where refused
    cached,      // through the page cache, kept there
    direct,      // past the page cache (O_DIRECT), whole pages
};

// The environment setting that forces a way, and what it says.
inline constexpr const char* WRITE_WAY_SETTING = "PRVOSITO_WRITES";
struct write_way_setting {
    std::optional<write_way> way;  // empty: the program chooses
    std::optional<run_failure> failure;
};
// Reads PRVOSITO_WRITES: unset or empty, "dropbehind", "uncached",
// "cached" or "direct"; anything else is a failure worded for the user.
write_way_setting read_write_way_setting();

struct write_plan {
    write_way way = write_way::dropbehind;
    int rounds = 1;                      // pieces per slice
    std::int64_t block_bytes = 0;        // what a worker gathers before it writes
    int writers_at_once = 1;             // workers writing at once
    std::int64_t drop_behind_bytes = 0;  // the drop-behind's lag, also where uncached writes are refused
};

// The plan for `workers` workers on this machine, in the `forced` way or
// the one measured best.
write_plan plan_writes(int workers, std::optional<write_way> forced);

// The descriptors of a staging file that a sink writes: `fd` open for
// writing, `direct_fd` a second one for direct writes (-1 where the file
// system takes none, or the plan wants none), `path` for messages.
struct staging_descriptors {
    int fd = -1;
    int direct_fd = -1;
    std::string path;
};

// The sink that writes as `plan` says: a direct plan without a direct
// descriptor goes through the page cache in the cached way's sizes. A
// durable run's writes start their write-back as they go.
std::unique_ptr<result_sink> sink_for_plan(const write_plan& plan, const staging_descriptors& file, bool durable);

}  // namespace prvosito
