// Counting the exact gaps of a prime file, and reading them back from a
// statistics file.
#include "exact_gaps.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "prime_file.hpp"

namespace prvosito {

namespace {

// A statistics file of a real run has a few hundred lines; one far larger
// is no statistics file, and is not read into memory.
constexpr std::int64_t MAX_STATISTICS_BYTES = std::int64_t{16} * 1024 * 1024;

// One run's gaps: the findings of the gap pass.
struct run_counts {
    std::vector<std::int64_t> small = std::vector<std::int64_t>(ARRAY_GAPS, 0);
    std::map<std::uint64_t, std::int64_t> large;

    void note(std::uint64_t gap, std::int64_t, std::int64_t)
    {
        if (gap < ARRAY_GAPS) {
            ++small[gap];
        } else {
            ++large[gap];
        }
    }
};

exact_gaps summed(const std::vector<run_counts>& runs, std::int64_t values)
{
    exact_gaps histogram;
    histogram.values = values;
    for (const run_counts& run : runs) {
        for (std::uint64_t gap = 1; gap < ARRAY_GAPS; ++gap) {
            if (run.small[gap] > 0) histogram.counts[gap] += run.small[gap];
        }
        for (const auto& [gap, count] : run.large) histogram.counts[gap] += count;
    }
    return histogram;
}

template <class Number>
std::optional<Number> parse_decimal(std::string_view text)
{
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

run_failure not_statistics(const std::string& path, std::int64_t line)
{
    return run_failure{"subor " + path + " nie je statistika medzier (riadok " + std::to_string(line) + ")."};
}

std::variant<std::string, run_failure> read_small_file(const std::string& path)
{
    std::int64_t size = 0;
    std::variant<int, run_failure> opened = open_regular_file(path, size);
    if (auto* failure = std::get_if<run_failure>(&opened)) return std::move(*failure);
    const int fd = std::get<int>(opened);
    if (size > MAX_STATISTICS_BYTES) {
        ::close(fd);
        return run_failure{"subor " + path + " je na statistiku medzier prilis velky."};
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    const bool read = pread_all(fd, text.data(), text.size(), 0);
    const int error_number = errno;
    ::close(fd);
    if (!read) return file_failure("nepodarilo sa citat subor", path, error_number == 0 ? EIO : error_number);
    return text;
}

}  // namespace

gap_result count_gaps(const std::string& path, int runs)
{
    std::variant<prime_file, run_failure> opened = prime_file::open(path);
    if (auto* failure = std::get_if<run_failure>(&opened)) return *failure;
    const prime_file& file = std::get<prime_file>(opened);
    if (file.size_bytes() == 0) return gap_fault{empty_file{}};
    if (file.size_bytes() % VALUE_BYTES != 0) return gap_fault{partial_value{file.size_bytes(), file.count() + 1}};
    gap_walk<run_counts> walked = walk_gaps<run_counts>(file, runs, "medzery");
    if (const auto* failure = std::get_if<run_failure>(&walked)) return *failure;
    if (const auto* fault = std::get_if<not_ascending>(&walked)) return gap_fault{*fault};
    try {
        return summed(std::get<std::vector<run_counts>>(walked), file.count());
    } catch (const std::bad_alloc&) {
        return out_of_memory("medzery", path);
    }
}

std::variant<bool, run_failure> is_gap_statistics_file(const std::string& path)
{
    std::int64_t size = 0;
    std::variant<int, run_failure> opened = open_regular_file(path, size);
    if (auto* failure = std::get_if<run_failure>(&opened)) return std::move(*failure);
    const int fd = std::get<int>(opened);
    // The header line and the byte after it: three values' worth.
    const std::size_t header = STATISTICS_HEADER.size();
    std::array<char, 3 * VALUE_BYTES> start{};
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(size, start.size()));
    const bool read = wanted >= header && pread_all(fd, start.data(), wanted, 0);
    ::close(fd);
    if (!read || std::memcmp(start.data(), STATISTICS_HEADER.data(), header) != 0) return false;
    if (wanted < start.size()) return true;
    // Read as values, the line's last 7 bytes and the next one make the third
    // value, whose top byte is that next one. In a statistics file it is a
    // digit, and the third value is below the second ("Pocet_vy"); in a file
    // of rising values it is above 'y'.
    std::array<std::int64_t, 3> values{};
    std::memcpy(values.data(), start.data(), start.size());
    return values[2] <= values[1];
}

std::variant<exact_gaps, run_failure> read_gap_statistics(const std::string& path)
{
    std::variant<std::string, run_failure> read = read_small_file(path);
    if (auto* failure = std::get_if<run_failure>(&read)) return std::move(*failure);
    const std::string& text = std::get<std::string>(read);
    if (!text.starts_with(STATISTICS_HEADER)) return not_statistics(path, 1);
    exact_gaps histogram;
    std::size_t at = STATISTICS_HEADER.size();
    for (std::int64_t line = 2; at < text.size(); ++line) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return not_statistics(path, line);
        const std::string_view row = std::string_view(text).substr(at, end - at);
        const std::size_t semicolon = row.find(';');
        // Gaps as --medzery prints them: a file of values may hold any gap below 2^64.
        const auto gap = parse_decimal<std::uint64_t>(row.substr(0, semicolon));
        const auto count =
            semicolon == std::string_view::npos ? std::nullopt : parse_decimal<std::int64_t>(row.substr(semicolon + 1));
        const bool rising = histogram.counts.empty() || gap > histogram.counts.rbegin()->first;
        if (!gap || !count || *gap < 1 || *count < 1 || !rising) return not_statistics(path, line);
        histogram.counts.emplace_hint(histogram.counts.end(), *gap, *count);
        at = end + 1;
    }
    return histogram;
}

std::string gap_statistics_text(const exact_gaps& histogram)
{
    std::string text(STATISTICS_HEADER);
    for (const auto& [gap, count] : histogram.counts) {
        text += std::to_string(gap) + ";" + std::to_string(count) + "\n";
    }
    return text;
}

std::string total_gaps(const exact_gaps& histogram)
{
    // A statistics file is at most 16 MiB: under 2^22 lines of counts below
    // 2^63 sum to under 2^85, well inside 128 bits.
    __extension__ using wide = unsigned __int128;
    wide total = 0;
    for (const auto& entry : histogram.counts) total += static_cast<wide>(entry.second);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(total % 10)));
        total /= 10;
    } while (total != 0);
    return digits;
}

}  // namespace prvosito
