#include "dialogue.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace prvosito {

namespace {

int skip_white_space(std::FILE* in)
{
    int c = std::getc(in);
    while (c != EOF && std::isspace(static_cast<unsigned char>(c))) c = std::getc(in);
    return c;
}

}  // namespace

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
        if (value < (lowest + digit) / 10) overflow = true;
        if (!overflow) value = value * 10 - digit;
    }
    if (c != EOF) std::ungetc(c, in);
    if (!any_digit) return input;
    if (!negative && !overflow && value == lowest) overflow = true;
    if (overflow) {
        input.status = negative ? integer_input::kind::too_small : integer_input::kind::too_large;
        return input;
    }
    input.status = integer_input::kind::value;
    input.value = negative ? value : -value;
    return input;
}

std::int64_t compute_worker_budget(int cpu_percent, int max_threads)
{
    // |percent * max_threads| < 2^62 for any two ints: no overflow, and the
    // division is exact integer arithmetic rather than a rounded double.
    const std::int64_t share = std::int64_t{cpu_percent} * max_threads;
    const std::int64_t quotient = share / 100;
    return share % 100 > 0 ? quotient + 1 : quotient;
}

std::int64_t workers_to_start(int cpu_percent, int max_threads, int thread_limit)
{
    return std::min(compute_worker_budget(cpu_percent, max_threads), std::int64_t{thread_limit});
}

std::string fewer_workers_note(int started_workers, int requested_workers, bool dynamic_adjustment,
                               int max_active_levels)
{
    if (started_workers >= requested_workers) return "";
    const char* cause = max_active_levels < 1 ? "nastavenie OMP_MAX_ACTIVE_LEVELS=0"
                        : dynamic_adjustment  ? "nastavenie OMP_DYNAMIC"
                                              : "obmedzenie prostredia OpenMP";
    return "Poznamka: OpenMP spustilo len " + std::to_string(started_workers) + " z " + std::to_string(requested_workers) +
           " alokovanych vlakien (" + cause + "); vysledky su spravne, len vypocet pouzil menej jadier.";
}

}  // namespace prvosito
