// The hints prvosito-mpi hands MPI-IO when it creates the staging file,
// so that a parallel file system (Lustre, GPFS) lays the file out as the
// cluster wants: PRVOSITO_MPI_HINTS, "key=value,key=value" (striping_factor,
// striping_unit, cb_nodes and whatever info keys ROMIO or OMPIO take), and
// PRVOSITO_MPI_HINTS_REPORT=1, which asks what the file system kept. Both
// are read and refused before anything is said or touched; the parsing
// knows no MPI (the info limits are given), so that it is tested alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run_failure.hpp"

namespace prvosito {

inline constexpr const char* FILE_HINTS_SETTING = "PRVOSITO_MPI_HINTS";
inline constexpr const char* FILE_HINTS_REPORT_SETTING = "PRVOSITO_MPI_HINTS_REPORT";

struct file_hint {
    std::string key;
    std::string value;  // a numeric hint's as a plain decimal, whatever spelling was given
    bool operator==(const file_hint&) const = default;
};

// The longest key and value the MPI library takes (MPI_MAX_INFO_KEY and
// MPI_MAX_INFO_VAL, less the terminating zero).
struct info_limits {
    std::size_t key_chars = 0;
    std::size_t value_chars = 0;
};

struct file_hints {
    std::vector<file_hint> hints;  // in the order given
    bool report = false;           // say what the file system kept
    // Whether MPI-IO creates the staging file: hints to pass, or a report asked.
    bool wanted() const { return report || !hints.empty(); }
};

struct file_hints_setting {
    file_hints asked;
    std::optional<run_failure> failure;  // worded for the user
};

// Parses PRVOSITO_MPI_HINTS's `text` (empty: no hints): a key of letters,
// digits and '_', '=', a value without ',', each key once; the hints
// MPI-IO reads as a count must be positive whole numbers that fit an int.
file_hints_setting parse_file_hints(std::string_view text, const info_limits& limits);

// Both settings from the environment; PRVOSITO_MPI_HINTS_REPORT is unset,
// empty, "0" or "1".
file_hints_setting read_file_hints_settings(const info_limits& limits);

}  // namespace prvosito
