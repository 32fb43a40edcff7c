// System calls on one name of the current folder, with their outcome as an
// errno value instead of a return code and a global.
//
// The cleanup of an interrupted run and the publication both run inside a
// signal handler's reach, so these use nothing but async-signal-safe system
// calls, and the caller can carry a refusal's errno to where it is worded.
#pragma once

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace prvosito {

// 1 when `path` exists, 0 when it does not, or -errno when the system
// cannot say.
inline int probe(const char* path)
{
    struct stat info {};
    if (::lstat(path, &info) == 0) return 1;
    return errno == ENOENT ? 0 : -errno;
}

// 0 once `path` is gone (also when it never existed), or the errno of the
// refusal. A read-only file system refuses to remove even a name it does
// not hold, and that is no refusal to report.
inline int unlink_error(const char* path)
{
    if (::unlink(path) == 0 || errno == ENOENT) return 0;
    const int error = errno;
    return probe(path) == 0 ? 0 : error;
}

// 0 once `from` is `to`, or the errno of the refusal.
inline int rename_error(const char* from, const char* to)
{
    return ::rename(from, to) == 0 ? 0 : errno;
}

}  // namespace prvosito
