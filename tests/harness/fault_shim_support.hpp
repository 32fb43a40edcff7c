// What the tests that preload the fault-injection library (fault_shim.cpp)
// share: where it is, the environment that sets its faults, and the calls
// a run made as its log lists them ("<number> <call> <name>").
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_support.hpp"
#include "program_runner.hpp"

namespace prvosito_test {

inline const char* const fault_shim_path = PRVOSITO_FAULT_SHIM;

struct fault_settings {
    std::string at;            // numbers of the calls to fail, comma-separated
    std::string kind = "eio";  // eio, enospc, short or kill
    std::string match = "";    // also every call starting with this...
    long after = 0;            // ...once the call number passes this...
    std::string match_kind = "";  // ...failing as this says (empty: as `kind`)
    std::string child_match = "";  // every call of a child process starting with this...
    std::string child_kind = "";   // ...gets this fault
    std::string write_way = "";      // PRVOSITO_WRITES (empty: the program chooses)
    bool no_uncached = false;        // uncached writes and reads refused, as by a kernel before 6.14
};

// The library preloaded into a run with `env`.
inline void preload_fault_shim(env_overrides& env)
{
    env["LD_PRELOAD"] = fault_shim_path;
#ifdef PRVOSITO_SANITIZED
    // The address sanitizer's runtime refuses to start behind a preloaded
    // library unless told that the order is meant.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(inherited != nullptr ? inherited : "") + ":verify_asan_link_order=0";
#endif
}

// Writes past the page cache, the way PRVOSITO_WRITES=direct forces, which
// sieves each slice in rounds of pieces.
inline env_overrides written_direct(env_overrides env)
{
    env["PRVOSITO_WRITES"] = "direct";
    return env;
}

// Uncached writes asked for and refused by the "kernel", as before Linux
// 6.14: the run writes through the cache and drops what it wrote.
inline env_overrides without_uncached_writes(env_overrides env)
{
    preload_fault_shim(env);
    env["PRVOSITO_WRITES"] = "uncached";
    env["PRVOSITO_FAULT_NO_UNCACHED"] = "1";
    return env;
}

// `count` workers, with the library preloaded and logging to `log`.
inline env_overrides with_faults(int count, const std::filesystem::path& log, const fault_settings& faults)
{
    env_overrides env = workers(count);
    preload_fault_shim(env);
    env["PRVOSITO_FAULT_LOG"] = log.string();
    env["PRVOSITO_FAULT_AT"] = faults.at;
    env["PRVOSITO_FAULT_KIND"] = faults.kind;
    env["PRVOSITO_FAULT_MATCH"] = faults.match.empty() ? std::nullopt : std::optional<std::string>(faults.match);
    env["PRVOSITO_FAULT_AFTER"] = std::to_string(faults.after);
    env["PRVOSITO_FAULT_MATCH_KIND"] =
        faults.match_kind.empty() ? std::nullopt : std::optional<std::string>(faults.match_kind);
    env["PRVOSITO_FAULT_CHILD_MATCH"] =
        faults.child_match.empty() ? std::nullopt : std::optional<std::string>(faults.child_match);
    env["PRVOSITO_FAULT_CHILD_KIND"] = faults.child_kind.empty() ? std::nullopt : std::optional<std::string>(faults.child_kind);
    env["PRVOSITO_WRITES"] = faults.write_way.empty() ? std::nullopt : std::optional<std::string>(faults.write_way);
    env["PRVOSITO_FAULT_NO_UNCACHED"] = faults.no_uncached ? std::optional<std::string>("1") : std::nullopt;
    return env;
}

// The calls of a run's log without their numbers, in order: call k + 1 is calls[k].
inline std::vector<std::string> logged_calls(const std::filesystem::path& log)
{
    std::vector<std::string> calls;
    std::string line;
    for (const char c : read_file_bytes(log)) {
        if (c != '\n') {
            line += c;
            continue;
        }
        calls.push_back(line.substr(line.find(' ') + 1));
        line.clear();
    }
    return calls;
}

// The number of the first call after call `after` that is `what` (or,
// with `prefix`, starts with it), or 0.
inline long call_number(const std::vector<std::string>& calls, std::string_view what, long after = 0,
                        bool prefix = false)
{
    for (auto k = static_cast<std::size_t>(after); k < calls.size(); ++k) {
        if (calls[k] == what || (prefix && calls[k].starts_with(what))) return static_cast<long>(k) + 1;
    }
    return 0;
}

}  // namespace prvosito_test
