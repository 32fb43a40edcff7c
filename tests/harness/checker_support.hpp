// What the checker's end-to-end tests share: its exit statuses, where
// the built checker is, and a folder on tmpfs.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace prvosito_test {

inline constexpr int EXIT_VALID = 0;
inline constexpr int EXIT_INVALID = 1;     // an invalid file, a refused argument, a question beyond the file
inline constexpr int EXIT_UNREADABLE = 2;  // unreadable, or the answer could not be told

inline const std::filesystem::path checker = PRVOSITO_CHECKER_BINARY;

// A folder on tmpfs (/dev/shm), named `prefix` and a unique ending,
// removed afterwards; an empty path where there is none. tmpfs takes files
// of an exabyte (holes cost nothing) and refuses uncached reads.
class tmpfs_folder {
public:
    explicit tmpfs_folder(const std::string& prefix)
    {
        std::string pattern = "/dev/shm/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~tmpfs_folder()
    {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    tmpfs_folder(const tmpfs_folder&) = delete;
    tmpfs_folder& operator=(const tmpfs_folder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace prvosito_test
