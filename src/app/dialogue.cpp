// A number is read a character at a time and never wraps: digits beyond
// the 64-bit range say too large or too small, as no C conversion does.
#include "dialogue.hpp"

#include <cctype>
#include <limits>
#include <string>

#include "folder_lock.hpp"
#include "report.hpp"

namespace prvosito {

namespace {

// Gives back the first character past the white space, already taken from the stream, or EOF. Line
// ends count as white space, so an empty line does not answer a question.
int skip_white_space(std::FILE* in)
{
    int c = std::getc(in);
    while (c != EOF && std::isspace(static_cast<unsigned char>(c))) c = std::getc(in);
    return c;
}

}  // namespace

// The character that ends the number goes back to the stream: "12abc" gives 12 and leaves "abc"
// for the next read, which then finds no digit.
integer_input read_integer(std::FILE* in)
{
    integer_input input;
    int c = skip_white_space(in);
    const bool negative = c == '-';
    if (c == '-' || c == '+') c = std::getc(in);
    // Accumulated as a negative number, whose range is the larger one.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool any_digit = false;
    bool overflow = false;
    for (; c != EOF && std::isdigit(static_cast<unsigned char>(c)); c = std::getc(in)) {
        any_digit = true;
        const int digit = c - '0';
        // Division rounds towards zero, so the test is exact: with value -922337203685477580, a
        // digit 8 still fits and reaches the lowest number, while a 9 overflows. After an overflow
        // the loop still consumes the remaining digits, lest they be taken for the next answer.
        if (value < (lowest + digit) / 10) overflow = true;
        if (!overflow) value = value * 10 - digit;
    }
    if (c != EOF) std::ungetc(c, in);
    if (!any_digit) return input;
    // 9223372036854775808 fits only with a minus sign; negating it below would overflow.
    if (!negative && !overflow && value == lowest) overflow = true;
    if (overflow) {
        input.status = negative ? integer_input::kind::too_small : integer_input::kind::too_large;
        return input;
    }
    input.status = integer_input::kind::value;
    input.value = negative ? value : -value;
    return input;
}

std::optional<run_failure> open_the_dialogue()
{
    std::printf("--- MAXIMALNA PARALELIZACIA S KONTROLOU VYKONU ---\n");
    say_now();
    return lock_current_folder();
}

// Only a number above the limit gets a message; zero, a negative number or no number returns empty
// silently.
std::optional<std::int64_t> ask_target_count()
{
    std::printf("Zadaj cielovy pocet prvocisiel (napr. 1000000000): ");
    say_now();
    const integer_input input = read_integer(stdin);
    const bool too_large = input.status == integer_input::kind::too_large ||
                           (input.status == integer_input::kind::value && input.value > MAX_TARGET_COUNT);
    if (too_large) {
        say_line("Prilis velky cielovy pocet. Najvacsi povoleny je " + std::to_string(MAX_TARGET_COUNT) + ".");
        return std::nullopt;
    }
    if (input.status != integer_input::kind::value || input.value < 1) return std::nullopt;
    return input.value;
}

// The range is checked before the cast, so narrowing to int loses nothing.
std::optional<int> ask_cpu_percent()
{
    std::printf("Zadaj kolko %% vykonu CPU chces pouzit (1 - 100): ");
    say_now();
    const integer_input input = read_integer(stdin);
    if (input.status != integer_input::kind::value || input.value < 1 || input.value > 100) {
        std::printf("Neplatne percento v\xC3\xBDkonu.\n");
        say_now();
        return std::nullopt;
    }
    return static_cast<int>(input.value);
}

// Both answers may stand on one line, as "1000 50".
std::optional<run_job> ask_for_the_job()
{
    const std::optional<std::int64_t> target = ask_target_count();
    if (!target) return std::nullopt;
    const std::optional<int> cpu_percent = ask_cpu_percent();
    if (!cpu_percent) return std::nullopt;
    return run_job{*target, *cpu_percent};
}

}  // namespace prvosito
