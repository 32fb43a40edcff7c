// Only what the kernel's files say is used, line by line: a file that is
// missing or says something else counts as no limit, so the rule falls
// back to the machine's memory rather than to a guess.
#include "memory_size.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace prvosito {

namespace {

std::int64_t physical_memory_bytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_bytes = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_bytes <= 0) return 0;
    return static_cast<std::int64_t>(pages) * page_bytes;
}

std::vector<std::string> lines_of(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> fields_of(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

// mountinfo writes a space, a tab, a line end and a backslash of a path
// as a backslash and three octal digits.
std::string unescaped(std::string_view text)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string path;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\\' && k + 3 < text.size() && octal(text[k + 1]) && octal(text[k + 2]) && octal(text[k + 3])) {
            path.push_back(static_cast<char>((text[k + 1] - '0') * 64 + (text[k + 2] - '0') * 8 + (text[k + 3] - '0')));
            k += 3;
        } else {
            path.push_back(text[k]);
        }
    }
    return path;
}

bool lists(std::string_view comma_separated, std::string_view item)
{
    while (!comma_separated.empty()) {
        const std::size_t comma = comma_separated.find(',');
        if (comma_separated.substr(0, comma) == item) return true;
        if (comma == std::string_view::npos) break;
        comma_separated.remove_prefix(comma + 1);
    }
    return false;
}

// A cgroup hierarchy that holds the memory controller: where it is
// mounted, which of its cgroups the mount's root is, and which one this
// process is in.
struct memory_hierarchy {
    std::string mount_point;
    std::string mount_root;
    std::string cgroup;
    bool v2 = false;
};

// The process's cgroup of the hierarchy: v2's ("0::path"), or the v1 one
// whose controllers include memory.
std::optional<std::string> cgroup_of(const std::vector<std::string>& cgroups, bool v2)
{
    for (const std::string& line : cgroups) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string_view id = std::string_view(line).substr(0, first);
        const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
        if (v2 ? (id == "0" && controllers.empty()) : lists(controllers, "memory")) return line.substr(second + 1);
    }
    return std::nullopt;
}

std::vector<memory_hierarchy> memory_hierarchies(const std::string& root)
{
    const std::vector<std::string> cgroups = lines_of(root + "/proc/self/cgroup");
    std::vector<memory_hierarchy> found;
    for (const std::string& line : lines_of(root + "/proc/self/mountinfo")) {
        const std::vector<std::string> fields = fields_of(line);
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
        const std::string& type = dash[1];
        const bool v2 = type == "cgroup2";
        if (!v2 && !(type == "cgroup" && lists(dash[3], "memory"))) continue;
        const std::optional<std::string> cgroup = cgroup_of(cgroups, v2);
        if (cgroup) found.push_back({root + unescaped(fields[4]), unescaped(fields[3]), *cgroup, v2});
    }
    return found;
}

// A limit file's figure: bytes, or empty for "max" and anything unreadable.
std::optional<std::int64_t> limit_in(const std::string& path)
{
    const std::vector<std::string> lines = lines_of(path);
    if (lines.empty()) return std::nullopt;
    std::int64_t bytes = 0;
    const std::string& text = lines.front();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (error != std::errc{} || end != text.data() + text.size() || bytes <= 0) return std::nullopt;
    return bytes;
}

// The lowest limit of the process's cgroup and its ancestors in `h`.
std::optional<std::int64_t> lowest_limit(const memory_hierarchy& h)
{
    // A cgroup outside the mount's root (another namespace's) is not there to read.
    const std::string root = h.mount_root == "/" ? "" : h.mount_root;
    if (!h.cgroup.starts_with(root) || (h.cgroup.size() > root.size() && h.cgroup[root.size()] != '/')) {
        return std::nullopt;
    }
    std::string relative = h.cgroup.substr(root.size());
    const char* const file = h.v2 ? "/memory.max" : "/memory.limit_in_bytes";
    std::optional<std::int64_t> lowest;
    for (;;) {
        if (const std::optional<std::int64_t> limit = limit_in(h.mount_point + relative + file)) {
            lowest = lowest ? std::min(*lowest, *limit) : *limit;
        }
        if (relative.empty() || relative == "/") break;
        relative.erase(relative.rfind('/'));
    }
    return lowest;
}

}  // namespace

std::optional<std::int64_t> cgroup_memory_limit(const std::string& root)
{
    std::optional<std::int64_t> lowest;
    for (const memory_hierarchy& h : memory_hierarchies(root)) {
        if (const std::optional<std::int64_t> limit = lowest_limit(h)) lowest = lowest ? std::min(*lowest, *limit) : *limit;
    }
    return lowest;
}

std::int64_t memory_for_the_page_cache()
{
    const std::int64_t physical = physical_memory_bytes();
    const std::optional<std::int64_t> limit = cgroup_memory_limit();
    if (!limit) return physical;
    return physical > 0 ? std::min(physical, *limit) : *limit;
}

}  // namespace prvosito
