// What the checker's end-to-end tests share: its exit statuses and where
// the built checker is.
#pragma once

#include <filesystem>

namespace prvosito_test {

inline constexpr int EXIT_VALID = 0;
inline constexpr int EXIT_INVALID = 1;     // an invalid file, a refused argument, a question beyond the file
inline constexpr int EXIT_UNREADABLE = 2;  // unreadable, or the answer could not be told

inline const std::filesystem::path checker = PRVOSITO_CHECKER_BINARY;

}  // namespace prvosito_test
