// A planted fault for the reach check's own test: the C library's open,
// the plainest file call a room that may reach no file could make.
#include <fcntl.h>

int planted_open(const char* path)
{
    return ::open(path, O_RDONLY);
}
