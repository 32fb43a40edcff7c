// What the end-to-end tests share: the exit statuses, the OpenMP settings
// for a given number of workers, little-endian values as bytes, and a
// folder holding an earlier run's results, which a failed run must leave
// exactly as they were, and the pair a stopped run leaves to continue.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.hpp"

namespace prvosito_test {

inline constexpr int EXIT_REJECTED = 1;
inline constexpr int EXIT_RUN_FAILED = 2;

#ifdef PRVOSITO_THREAD_SANITIZED
// ThreadSanitizer's runtime writes a file of its own as it starts (the
// shadow of read-only data) and maps it; under a file-size limit of a few
// hundred KiB that file stays short, and a read of such data (the OpenMP
// runtime's, as it starts) kills the program with SIGBUS.
inline constexpr const char* tsan_file_size_note =
    "a file-size limit this small cuts short ThreadSanitizer's own shadow file";
#endif

inline const std::string old_result = "an earlier complete result";
inline const std::vector<std::string> result_files = {"statistika_medzier.txt", "tmp.bin"};

// Exactly `count` workers at 100 %, whatever the test's own environment says.
inline env_overrides workers(int count)
{
    return {{"OMP_NUM_THREADS", std::to_string(count)}, {"OMP_THREAD_LIMIT", std::nullopt}, {"OMP_DYNAMIC", std::nullopt}};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string encode_int64_le(const std::vector<std::int64_t>& values)
{
    std::string bytes;
    bytes.reserve(values.size() * 8);
    for (const std::int64_t value : values) {
        const auto bits = static_cast<std::uint64_t>(value);
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
    return bytes;
}

// Value `index` of little-endian bytes.
inline std::int64_t decode_int64_le_at(const std::string& bytes, std::size_t index)
{
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(bytes[8 * index + static_cast<std::size_t>(i)]);
    return static_cast<std::int64_t>(bits);
}

// The one resumable pair in the folder (staging file, journal), or nothing.
inline std::vector<std::string> resumable_pair(const std::filesystem::path& folder)
{
    std::vector<std::string> pair;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("tmp.bin.") && (name.ends_with(".part") || name.ends_with(".zurnal"))) pair.push_back(name);
    }
    std::sort(pair.begin(), pair.end());
    return pair;
}

struct folder_with_old_results {
    temp_folder folder;
    folder_with_old_results()
    {
        write_file(path() / "tmp.bin", old_result);
        write_file(path() / "statistika_medzier.txt", old_result);
    }
    const std::filesystem::path& path() const { return folder.path(); }
    bool has_old_results() const
    {
        return read_file_bytes(path() / "tmp.bin") == old_result &&
               read_file_bytes(path() / "statistika_medzier.txt") == old_result;
    }
    // The two old results and the names in `also_left`, nothing else.
    void expect_old_results_only(std::vector<std::string> also_left = {}) const
    {
        also_left.insert(also_left.end(), result_files.begin(), result_files.end());
        std::sort(also_left.begin(), also_left.end());
        EXPECT_EQ(folder.entries(), also_left);
        EXPECT_TRUE(has_old_results());
    }
};

}  // namespace prvosito_test
