// The hints are passed to MPI-IO as they are, but for the counts, which
// ROMIO and OMPIO read with atoi: "4e6" or "8x" would reach the file
// system as 4 or 8, so a count is read with the command line's grammar
// of whole numbers and passed as plain digits, or refused.
#include "file_hints.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include "command_line.hpp"

namespace prvosito {

namespace {

// The hints of ROMIO's and OMPIO's that are counts or sizes.
constexpr std::array<std::string_view, 6> COUNT_HINTS = {
    "striping_factor", "striping_unit", "cb_nodes", "cb_buffer_size", "ind_rd_buffer_size", "ind_wr_buffer_size"};

run_failure hints_failure(const std::string& reason)
{
    return run_failure{std::string(FILE_HINTS_SETTING) + ": " + reason + "."};
}

bool is_key_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_value_char(char c)
{
    return c > ' ' && c < 127 && c != ',';
}

// The plain decimal of a count hint, or nothing when it is none.
std::optional<std::string> count_value(std::string_view value)
{
    const whole_number number = read_whole_number(value);
    if (number.status != whole_number::kind::value || number.value < 1 || number.value > INT_MAX) return std::nullopt;
    return std::to_string(number.value);
}

// One "key=value" item, checked against the hints before it.
std::optional<run_failure> add_hint(std::string_view item, const info_limits& limits, std::vector<file_hint>& hints)
{
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
        return hints_failure("kazda napoveda musi mat tvar kluc=hodnota, nie '" + std::string(item) + "'");
    }
    const std::string key(item.substr(0, equals));
    std::string value(item.substr(equals + 1));
    if (key.empty()) return hints_failure("prazdny kluc v '" + std::string(item) + "'");
    if (value.empty()) return hints_failure("prazdna hodnota kluca " + key);
    if (!std::all_of(key.begin(), key.end(), is_key_char)) {
        return hints_failure("kluc '" + key + "' smie mat len pismena, cislice a '_'");
    }
    if (!std::all_of(value.begin(), value.end(), is_value_char)) {
        return hints_failure("hodnota kluca " + key + " nesmie mat medzeru ani riadiaci znak");
    }
    if (key.size() > limits.key_chars) {
        return hints_failure("kluc " + key + " je dlhsi ako " + std::to_string(limits.key_chars) + " znakov");
    }
    if (value.size() > limits.value_chars) {
        return hints_failure("hodnota kluca " + key + " je dlhsia ako " + std::to_string(limits.value_chars) + " znakov");
    }
    const auto same_key = [&key](const file_hint& hint) { return hint.key == key; };
    if (std::any_of(hints.begin(), hints.end(), same_key)) return hints_failure("kluc " + key + " je uvedeny dvakrat");
    if (std::find(COUNT_HINTS.begin(), COUNT_HINTS.end(), key) != COUNT_HINTS.end()) {
        const std::optional<std::string> count = count_value(value);
        if (!count) {
            return hints_failure(key + " musi byt kladne cele cislo najviac " + std::to_string(INT_MAX) + ", nie '" +
                                 value + "'");
        }
        value = *count;
    }
    hints.push_back({key, value});
    return std::nullopt;
}

}  // namespace

file_hints_setting parse_file_hints(std::string_view text, const info_limits& limits)
{
    file_hints_setting setting;
    if (text.empty()) return setting;
    for (;;) {
        const std::size_t comma = text.find(',');
        if (auto failure = add_hint(text.substr(0, comma), limits, setting.asked.hints)) {
            return {{}, std::move(failure)};
        }
        if (comma == std::string_view::npos) return setting;
        text.remove_prefix(comma + 1);
    }
}

file_hints_setting read_file_hints_settings(const info_limits& limits)
{
    const char* hints = std::getenv(FILE_HINTS_SETTING);
    file_hints_setting setting = parse_file_hints(hints != nullptr ? hints : "", limits);
    if (setting.failure) return setting;
    const char* report = std::getenv(FILE_HINTS_REPORT_SETTING);
    const std::string_view asked = report != nullptr ? report : "";
    if (asked == "1") {
        setting.asked.report = true;
    } else if (!asked.empty() && asked != "0") {
        return {{}, run_failure{std::string(FILE_HINTS_REPORT_SETTING) + " musi byt 0 alebo 1, nie '" +
                                std::string(asked) + "'."}};
    }
    return setting;
}

}  // namespace prvosito
