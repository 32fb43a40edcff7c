// The names are built from the result names of result_format.hpp, so that
// a temporary always reads as the result it will become.
#include "run_names.hpp"

#include "result_format.hpp"

namespace prvosito {

namespace {

// The dot belongs to the lead, so a result's own name, without a tag, does not match. These
// strings may be built only at start-up, so no static initialiser of another unit should use the
// functions below.
const std::string PRIME_TEMPORARY_LEAD = std::string(PRIME_FILE_NAME) + ".";
const std::string STATISTICS_TEMPORARY_LEAD = std::string(STATISTICS_FILE_NAME) + ".";
constexpr std::string_view STAGING_END = ".part";
constexpr std::string_view COMPLETE_END = ".done";
constexpr std::string_view EARLIER_END = ".old";
constexpr std::string_view JOURNAL_END = ".zurnal";
// Begins with JOURNAL_END, yet the two are not confused: is_numbered_name() tests the end of the
// whole name, and "tmp.bin.412.zurnal.new" does not end in ".zurnal".
constexpr std::string_view NEW_JOURNAL_END = ".zurnal.new";
constexpr std::string_view LEGACY_WORKER_FILE_LEAD = "tmp_thread_";
constexpr std::string_view LEGACY_WORKER_FILE_END = ".bin";

}  // namespace

publication_names names_for_tag(std::string_view tag)
{
    const std::string primes = PRIME_TEMPORARY_LEAD + std::string(tag);
    const std::string statistics = STATISTICS_TEMPORARY_LEAD + std::string(tag);
    // Filled by position, and all four members are strings, so a changed order here or in the
    // struct would still compile and swap the names.
    return {primes + std::string(STAGING_END), statistics + std::string(STAGING_END),
            statistics + std::string(COMPLETE_END), primes + std::string(EARLIER_END)};
}

resume_names resume_names_for_tag(std::string_view tag)
{
    const std::string primes = PRIME_TEMPORARY_LEAD + std::string(tag);
    return {primes + std::string(STAGING_END), primes + std::string(JOURNAL_END), primes + std::string(NEW_JOURNAL_END)};
}

bool is_numbered_name(std::string_view text, std::string_view prefix, std::string_view suffix)
{
    // The size test comes first and asks for more than prefix and suffix together, so at least one
    // digit is left and the two cannot overlap. "tmp.bin.412.part" has 16 characters against 8 +
    // 5, which leaves "412"; "tmp.bin..part" has just 13 and fails.
    if (text.size() <= prefix.size() + suffix.size() || !text.starts_with(prefix) || !text.ends_with(suffix)) return false;
    const std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_run_temporary_name(std::string_view name)
{
    // A new kind of temporary must be added here too, or a killed run's leftover of that kind is
    // not recognised by its name.
    return is_numbered_name(name, PRIME_TEMPORARY_LEAD, STAGING_END) ||
           is_numbered_name(name, PRIME_TEMPORARY_LEAD, EARLIER_END) ||
           is_numbered_name(name, PRIME_TEMPORARY_LEAD, JOURNAL_END) ||
           is_numbered_name(name, PRIME_TEMPORARY_LEAD, NEW_JOURNAL_END) ||
           is_numbered_name(name, STATISTICS_TEMPORARY_LEAD, STAGING_END) ||
           is_numbered_name(name, STATISTICS_TEMPORARY_LEAD, COMPLETE_END) ||
           is_numbered_name(name, LEGACY_WORKER_FILE_LEAD, LEGACY_WORKER_FILE_END);
}

namespace {

// The digits of a numbered name, once it is known to be one.
std::optional<std::string_view> tag_between(std::string_view name, std::string_view prefix, std::string_view suffix)
{
    if (!is_numbered_name(name, prefix, suffix)) return std::nullopt;
    // The tag is a view into `name`, so the caller's string must outlive it.
    return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

}  // namespace

std::optional<std::string_view> complete_marker_tag(std::string_view name)
{
    return tag_between(name, STATISTICS_TEMPORARY_LEAD, COMPLETE_END);
}

std::optional<std::string_view> journal_tag(std::string_view name)
{
    return tag_between(name, PRIME_TEMPORARY_LEAD, JOURNAL_END);
}

std::optional<std::string_view> prime_staging_suffix(std::string_view name)
{
    if (!name.starts_with(PRIME_TEMPORARY_LEAD)) return std::nullopt;
    // Finds the first ".part" after the lead, so a later one stays in the suffix:
    // "tmp.bin.412.part.1.part" gives ".1.part". Here staging_end is 11 and suffix_at 16.
    const std::size_t staging_end = name.find(STAGING_END, PRIME_TEMPORARY_LEAD.size());
    if (staging_end == std::string_view::npos) return std::nullopt;
    const std::size_t suffix_at = staging_end + STAGING_END.size();
    // A bare staging name has nothing after it and gives no suffix. The part before the suffix
    // must be a full staging name, so "tmp.bin.x.part.1" is refused for its tag.
    if (suffix_at == name.size() || !is_numbered_name(name.substr(0, suffix_at), PRIME_TEMPORARY_LEAD, STAGING_END)) {
        return std::nullopt;
    }
    return name.substr(suffix_at);
}

}  // namespace prvosito
