// A planted fault for the reach check's own test: a C++ file stream, as a
// room that may read no file could slip one in, through the standard
// library instead of the C library's calls.
#include <fstream>
#include <string>

std::string planted_first_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}
