// A number on a command line is digits only: no sign, no blank, no base
// prefix, nothing after it, so that what is refused is never a surprise.
#include "command_line.hpp"

#include <charconv>

#ifndef PRVOSITO_VERSION
#error "PRVOSITO_VERSION comes from the CMake project version"
#endif

namespace prvosito {

std::string version_line(std::string_view program)
{
    return std::string(program) + " " + PRVOSITO_VERSION + "\n";
}

option_answer refusal(const std::string& reason, std::string_view usage)
{
    return option_answer{"Chyba: " + reason + "\n" + std::string(usage), true, STATUS_REFUSED};
}

std::string quoted(std::string_view text)
{
    std::string result(1, '\'');
    result.append(text);
    result.push_back('\'');
    return result;
}

std::optional<option_answer> answer_common_option(std::span<const std::string_view> args, std::string_view program,
                                                  std::string_view usage, std::string_view help)
{
    if (args.size() != 1) return std::nullopt;
    if (args[0] == "--help" || args[0] == "-h") return option_answer{std::string(usage) + std::string(help), false, 0};
    if (args[0] == "--version") return option_answer{version_line(program), false, 0};
    return std::nullopt;
}

bool looks_like_option(std::string_view arg)
{
    return !arg.empty() && arg.front() == '-';
}

std::optional<std::int64_t> parse_positive_index(std::string_view text)
{
    const std::optional<std::int64_t> value = parse_value(text);
    if (!value || *value < 1) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_value(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace prvosito
