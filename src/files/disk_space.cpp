// Every figure of a refusal is rounded in whole bytes, so that a run that
// does not fit never reads as one that does.
#include "disk_space.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "result_format.hpp"

namespace prvosito {

namespace {

// Why a run does not fit, when the earlier tmp.bin is the reason: it stays
// on disk until the new one is published, and without it the run would fit.
std::string earlier_result_in_the_way(std::uint64_t needed, std::uint64_t free)
{
    const std::uint64_t earlier = earlier_result_bytes();
    if (earlier == 0 || needed - free > earlier) return "";
    char reason[160];
    std::snprintf(reason, sizeof reason,
                  " Miesto zabera predchadzajuci vysledok tmp.bin (%.2f GB), ktory zostava do konca behu; ak ho netreba, "
                  "zmaz ho.",
                  static_cast<double>(earlier) / 1e9);
    return reason;
}

// `bytes` in GB (10^9 bytes) with `decimals` decimals (at most 9), rounded
// half up, in whole numbers so that every byte counts.
std::string gigabytes(std::uint64_t bytes, int decimals)
{
    decimals = std::clamp(decimals, 0, 9);  // also bounds the text for the compiler
    std::uint64_t unit = 1;
    for (int k = decimals; k < 9; ++k) unit *= 10;
    const std::uint64_t rounded = bytes / unit + (bytes % unit >= (unit + 1) / 2 ? 1 : 0);
    const std::uint64_t scale = 1000000000 / unit;
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%0*" PRIu64, rounded / scale, decimals, rounded % scale);
    return text;
}

}  // namespace

std::optional<std::uint64_t> free_bytes_in_current_folder()
{
    struct statvfs info {};
    if (::statvfs(".", &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::uint64_t earlier_result_bytes()
{
    struct stat info {};
    if (::lstat(PRIME_FILE_NAME, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) return 0;
    return static_cast<std::uint64_t>(info.st_blocks) * 512;  // st_blocks counts 512-byte units
}

std::string disk_space_refusal(std::uint64_t needed, std::uint64_t free)
{
    std::string needed_text;
    std::string free_text;
    // Nine decimals are bytes, where the two differ.
    for (int decimals = 2; decimals <= 9 && needed_text == free_text; ++decimals) {
        needed_text = gigabytes(needed, decimals);
        free_text = gigabytes(free, decimals);
    }
    return "nedostatok miesta na disku: beh potrebuje " + needed_text + " GB, volnych je " + free_text + " GB.";
}

std::optional<run_failure> check_disk_space(std::uint64_t needed)
{
    const std::optional<std::uint64_t> free = free_bytes_in_current_folder();
    if (!free || needed <= *free) return std::nullopt;
    return run_failure{disk_space_refusal(needed, *free) + earlier_result_in_the_way(needed, *free)};
}

}  // namespace prvosito
