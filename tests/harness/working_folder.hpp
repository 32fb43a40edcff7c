// A fresh folder that the test works in: the program's files are named
// relative to the current folder, so the test changes into it and back.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

// Construction makes a uniquely named folder and moves the whole process into it; destruction
// moves back and deletes it, so relative names used in between land inside. The current folder is
// shared by the process, so nested objects must end in reverse order of creation. The free
// functions copy int64 values in the machine's own byte order, or text unchanged.
class working_folder {
public:
    working_folder() : previous_(std::filesystem::current_path())
    {
        // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer, and
        // path_ is set only afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "prvosito-unit-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    ~working_folder()
    {
        // Leaves first, so that the process does not stand in the folder being deleted.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(path_);
    }
    working_folder(const working_folder&) = delete;
    working_folder& operator=(const working_folder&) = delete;

    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) names.insert(entry.path().filename().string());
        return names;
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

inline std::vector<std::int64_t> read_values(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Division drops a trailing partial value: 20 bytes give 2 values.
    std::vector<std::int64_t> values(bytes.size() / sizeof(std::int64_t));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(std::int64_t));
    return values;
}

inline void write_values(const std::string& path, const std::vector<std::int64_t>& values)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(std::int64_t)));
}

inline std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
