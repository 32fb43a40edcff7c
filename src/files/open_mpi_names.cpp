// A name is recognised from the staging name up (run_names.hpp), so that
// only what follows a real staging name of a run can ever be removed.
#include "open_mpi_names.hpp"

#include <optional>

#include "run_names.hpp"

namespace prvosito {

namespace {

bool is_io_component_suffix(std::string_view suffix)
{
    if (is_numbered_name(suffix, ".locktest.", "") || is_numbered_name(suffix, ".data.", "") ||
        is_numbered_name(suffix, ".metadata.", "")) {
        return true;
    }
    const std::size_t second_dash = suffix.find('-', 1);
    return second_dash != std::string_view::npos && is_numbered_name(suffix.substr(0, second_dash), "-", "") &&
           is_numbered_name(suffix.substr(second_dash), "-", ".lock");
}

}  // namespace

bool is_open_mpi_io_file(std::string_view name)
{
    const std::optional<std::string_view> suffix = prime_staging_suffix(name);
    return suffix && is_io_component_suffix(*suffix);
}

}  // namespace prvosito
