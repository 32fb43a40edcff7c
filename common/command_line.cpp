// A number on a command line is digits, or digits in decimal or
// e-notation: no sign, no blank, no base prefix, nothing after it, so that
// what is refused is never a surprise. It is worked out from its digits
// alone, never through a double, so that 1e9 is exactly 1000000000 and a
// number that is not whole is refused rather than rounded.
#include "command_line.hpp"

#include <charconv>
#include <cstddef>
#include <string>

#include "run_failure.hpp"

#ifndef PRVOSITO_VERSION
#error "PRVOSITO_VERSION comes from the CMake project version"
#endif

namespace prvosito {

namespace {

// Digits only, at least one.
bool all_digits(std::string_view text)
{
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The exponent, held below ten billion so that the arithmetic below cannot
// overflow: past a billion, any mantissa an argument can hold is 0 or far
// too large, or far from whole.
bool read_exponent(std::string_view text, std::int64_t& exponent)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!all_digits(text)) return false;
    exponent = 0;
    for (const char c : text) exponent = exponent < 1000000000 ? 10 * exponent + (c - '0') : exponent;
    if (negative) exponent = -exponent;
    return true;
}

}  // namespace

whole_number read_whole_number(std::string_view text)
{
    const std::size_t e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    std::int64_t exponent = 0;
    if (e != std::string_view::npos && !read_exponent(text.substr(e + 1), exponent)) return {};
    const std::size_t point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    // A point needs digits on both sides of it.
    if (!all_digits(whole) || (point != std::string_view::npos && !all_digits(fraction))) return {};
    // The number is digits x 10^scale.
    std::string digits = std::string(whole) + std::string(fraction);
    std::int64_t scale = exponent - static_cast<std::int64_t>(fraction.size());
    digits.erase(0, digits.find_first_not_of('0'));
    if (digits.empty()) return {whole_number::kind::value, 0};
    for (; scale < 0; ++scale) {
        if (digits.back() != '0') return {};
        digits.pop_back();
    }
    // INT64_MAX has 19 digits: a longer number is above it whatever they are.
    constexpr std::size_t MAX_DIGITS = 19;
    if (digits.size() + static_cast<std::size_t>(scale) > MAX_DIGITS) return {whole_number::kind::too_large, 0};
    digits.append(static_cast<std::size_t>(scale), '0');
    std::int64_t value = 0;
    // 19 digits may still be above it: from_chars says so.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc::result_out_of_range) {
        return {whole_number::kind::too_large, 0};
    }
    return {whole_number::kind::value, value};
}

std::string version_line(std::string_view program)
{
    return std::string(program) + " " + PRVOSITO_VERSION + "\n";
}

option_answer refusal(const std::string& reason, std::string_view usage)
{
    return option_answer{failure_line(run_failure{reason}) + "\n" + std::string(usage), true, STATUS_REFUSED};
}

std::string quoted(std::string_view text)
{
    // Parentheses matter: they give one quote character, while braces would make a two-character
    // string of the code 1 and the quote.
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

// front() on an empty view is undefined, hence the first test. An empty argument is therefore no
// option, and file_argument refuses it with its own message. A lone '-' does count as one.
bool looks_like_option(std::string_view arg)
{
    return !arg.empty() && arg.front() == '-';
}

}  // namespace prvosito
