// sysfs is read line by line with no parsing beyond a size's unit: a
// folder that says less than expected simply gives 0, and the fallbacks
// take over.
#include "machine_caches.hpp"

#include <unistd.h>

#include <fstream>

namespace prvosito {

namespace {

std::string first_line(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// A sysfs size such as "48K" or "2048K" or "1M", in bytes; 0 if unreadable.
std::size_t parse_size(const std::string& text)
{
    std::size_t value = 0, digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        value = 10 * value + static_cast<std::size_t>(text[digits] - '0');
        ++digits;
    }
    if (digits == 0) return 0;
    const std::string unit = text.substr(digits);
    if (unit.empty()) return value;
    if (unit == "K") return value << 10;
    if (unit == "M") return value << 20;
    return 0;
}

std::size_t sysconf_size(int name)
{
    const long value = sysconf(name);
    return value > 0 ? static_cast<std::size_t>(value) : 0;
}

}  // namespace

cache_sizes read_sysfs_cache_sizes(const std::string& folder)
{
    cache_sizes sizes{0, 0};
    // A core lists few caches; stop at the first index that is missing.
    for (int index = 0; index < 16; ++index) {
        const std::string dir = folder + "/index" + std::to_string(index) + "/";
        const std::string level = first_line(dir + "level");
        if (level.empty()) break;
        const std::string type = first_line(dir + "type");
        if (type != "Data" && type != "Unified") continue;
        const std::size_t size = parse_size(first_line(dir + "size"));
        if (level == "1") sizes.l1d_bytes = size;
        if (level == "2") sizes.l2_bytes = size;
    }
    return sizes;
}

const cache_sizes& machine_cache_sizes()
{
    static const cache_sizes sizes = [] {
        cache_sizes found = read_sysfs_cache_sizes("/sys/devices/system/cpu/cpu0/cache");
        if (found.l1d_bytes == 0) found.l1d_bytes = sysconf_size(_SC_LEVEL1_DCACHE_SIZE);
        if (found.l2_bytes == 0) found.l2_bytes = sysconf_size(_SC_LEVEL2_CACHE_SIZE);
        if (found.l1d_bytes == 0) found.l1d_bytes = DEFAULT_CACHE_SIZES.l1d_bytes;
        if (found.l2_bytes == 0) found.l2_bytes = DEFAULT_CACHE_SIZES.l2_bytes;
        return found;
    }();
    return sizes;
}

kernel_setup machine_kernel_setup()
{
    return {machine_cache_sizes(), best_kernel_paths()};
}

}  // namespace prvosito
