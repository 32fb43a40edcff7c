// A number on a command line is digits only, or a count in e-notation:
// no sign, no blank, no base prefix, nothing after it, so that what is
// refused is never a surprise. A count is worked out from its digits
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

// The exponent, within a range that cannot overflow the arithmetic below:
// anything longer than a few digits makes the number 0 or far too large.
bool read_exponent(std::string_view text, long& exponent)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!all_digits(text)) return false;
    exponent = 0;
    for (const char c : text) exponent = exponent < 100000 ? 10 * exponent + (c - '0') : exponent;
    if (negative) exponent = -exponent;
    return true;
}

}  // namespace

whole_number read_whole_number(std::string_view text, std::int64_t largest)
{
    const std::size_t e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    long exponent = 0;
    if (e != std::string_view::npos && !read_exponent(text.substr(e + 1), exponent)) return {};
    const std::size_t point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    // A fraction needs an exponent, and digits on both sides of its point.
    if (!all_digits(whole) || (point != std::string_view::npos && (!all_digits(fraction) || e == std::string_view::npos))) {
        return {};
    }
    // The number is digits x 10^scale.
    std::string digits = std::string(whole) + std::string(fraction);
    long scale = exponent - static_cast<long>(fraction.size());
    digits.erase(0, digits.find_first_not_of('0'));
    if (digits.empty()) return {whole_number::kind::value, 0};
    for (; scale < 0; ++scale) {
        if (digits.back() != '0') return {};
        digits.pop_back();
    }
    // Past 18 digits a number is above every int64 bound that matters here.
    constexpr std::size_t MAX_DIGITS = 18;
    if (digits.size() + static_cast<std::size_t>(scale) > MAX_DIGITS) return {whole_number::kind::too_large, 0};
    std::int64_t value = 0;
    for (const char c : digits) value = 10 * value + (c - '0');
    for (; scale > 0; --scale) value *= 10;
    if (value > largest) return {whole_number::kind::too_large, 0};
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
