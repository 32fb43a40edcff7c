// A fault-injection library for the end-to-end tests, loaded into the
// program with LD_PRELOAD. It counts every file-system call the program
// makes on its own folder (a relative path, or a descriptor one of those
// calls opened), logs each one, and makes the calls whose numbers the test
// names fail: with EIO or ENOSPC, with a short transfer, or by killing the
// process right before the call. A clean run's log tells the test how many
// calls there are to try, so nothing here knows the program's order of calls,
// and a change of that order needs no change here.
//
// Settings, all from the environment (set only by the tests):
//   PRVOSITO_FAULT_LOG   file to append "<number> <call> <name>" lines to
//   PRVOSITO_FAULT_AT    comma-separated numbers of the calls to fail
//   PRVOSITO_FAULT_KIND  eio, enospc, short, kill, or pause: before the
//                        call, create <log>.paused and wait until the test
//                        removes it, which lets the test change the folder
//                        at that very step
//   PRVOSITO_FAULT_MATCH also fail every call whose "<call> <name>" starts
//                        with this text, once the call number passes
//   PRVOSITO_FAULT_AFTER (0 when unset), with PRVOSITO_FAULT_MATCH_KIND
//                        (the same kinds, and eperm: a file system that has
//                        no hard links) when set, or else the kind above
//   PRVOSITO_FAULT_CHILD_MATCH, PRVOSITO_FAULT_CHILD_KIND: the same for
//                        the calls of the program's child processes, which
//                        are otherwise neither counted nor logged (their
//                        order against the program's own is not fixed)
//   PRVOSITO_FAULT_NO_UNCACHED   refuse every uncached write or read
//                        (pwritev2 or preadv2 with RWF_DONTCACHE) with
//                        EOPNOTSUPP, as a kernel older than 6.14 or a file
//                        system without them does
//   PRVOSITO_FAULT_NO_DIRECT     refuse direct I/O with EINVAL: "open"
//                        refuses every open with O_DIRECT, as tmpfs before
//                        Linux 6.6 does; "read" lets it open and refuses
//                        every read of such a descriptor, as a device whose
//                        alignment the reads do not meet does
//
// Calls inside the C library (stdio's own write and close) do not pass
// through here; fflush and fclose are counted for them. Console descriptors
// and absolute paths (the runtime's /sys and /proc reads) are never counted,
// but for /proc/self/fd/N of a counted descriptor, which opens that file
// again.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int MAX_TRACKED_FD = 65536;
std::atomic<bool> tracked[MAX_TRACKED_FD];
std::atomic<bool> direct[MAX_TRACKED_FD];  // of the tracked ones, opened with O_DIRECT
std::atomic<long> call_count{0};

enum class fault_kind { none, eio, enospc, eperm, short_transfer, kill, pause };

struct settings {
    bool read = false;
    fault_kind kind = fault_kind::none;
    fault_kind match_kind = fault_kind::none;
    long at[64] = {};
    int at_count = 0;
    int log_fd = -1;
    const char* match = nullptr;
    long after = 0;
    const char* child_match = nullptr;
    fault_kind child_kind = fault_kind::none;
    long program_pid = 0;
    char pause_path[4096] = {};
};
settings config;
std::atomic<int> config_state{0};  // 0 unread, 1 being read, 2 read

fault_kind kind_named(const char* kind)
{
    if (kind == nullptr) return fault_kind::none;
    if (std::strcmp(kind, "eio") == 0) return fault_kind::eio;
    if (std::strcmp(kind, "enospc") == 0) return fault_kind::enospc;
    if (std::strcmp(kind, "eperm") == 0) return fault_kind::eperm;
    if (std::strcmp(kind, "short") == 0) return fault_kind::short_transfer;
    if (std::strcmp(kind, "kill") == 0) return fault_kind::kill;
    if (std::strcmp(kind, "pause") == 0) return fault_kind::pause;
    return fault_kind::none;
}

void read_settings()
{
    int expected = 0;
    if (!config_state.compare_exchange_strong(expected, 1)) {
        while (config_state.load() != 2) {
        }
        return;
    }
    config.kind = kind_named(std::getenv("PRVOSITO_FAULT_KIND"));
    config.match_kind = std::getenv("PRVOSITO_FAULT_MATCH_KIND") != nullptr
                            ? kind_named(std::getenv("PRVOSITO_FAULT_MATCH_KIND"))
                            : config.kind;
    if (const char* at = std::getenv("PRVOSITO_FAULT_AT")) {
        while (*at != '\0' && config.at_count < 64) {
            char* end = nullptr;
            const long number = std::strtol(at, &end, 10);
            if (end == at) break;
            config.at[config.at_count++] = number;
            at = *end == ',' ? end + 1 : end;
        }
    }
    config.match = std::getenv("PRVOSITO_FAULT_MATCH");
    config.child_match = std::getenv("PRVOSITO_FAULT_CHILD_MATCH");
    config.child_kind = kind_named(std::getenv("PRVOSITO_FAULT_CHILD_KIND"));
    config.program_pid = ::syscall(SYS_getpid);
    if (const char* after = std::getenv("PRVOSITO_FAULT_AFTER")) config.after = std::strtol(after, nullptr, 10);
    if (const char* log = std::getenv("PRVOSITO_FAULT_LOG")) {
        std::snprintf(config.pause_path, sizeof config.pause_path, "%s.paused", log);
        config.log_fd = static_cast<int>(
            ::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    }
    config_state.store(2);
}

bool is_tracked(int fd)
{
    return fd > 2 && fd < MAX_TRACKED_FD && tracked[fd].load();
}

// The folder's own paths: relative ones, and /proc/self/fd/N of a
// descriptor one of those opened (the folder's file opened again).
bool is_own_path(const char* path)
{
    if (path == nullptr) return false;
    if (path[0] != '/') return true;
    constexpr char reopen[] = "/proc/self/fd/";
    if (std::strncmp(path, reopen, sizeof reopen - 1) != 0) return false;
    char* end = nullptr;
    const long fd = std::strtol(path + sizeof reopen - 1, &end, 10);
    return end != path + sizeof reopen - 1 && *end == '\0' && fd < MAX_TRACKED_FD && is_tracked(static_cast<int>(fd));
}

void track(int fd, bool on, bool is_direct = false)
{
    if (fd > 2 && fd < MAX_TRACKED_FD) {
        tracked[fd].store(on);
        direct[fd].store(on && is_direct);
    }
}

// Whether PRVOSITO_FAULT_NO_DIRECT refuses direct I/O at `step` ("open" or "read").
bool direct_refused(const char* step)
{
    const char* refused = std::getenv("PRVOSITO_FAULT_NO_DIRECT");
    return refused != nullptr && std::strcmp(refused, step) == 0;
}

// A read of a direct descriptor that PRVOSITO_FAULT_NO_DIRECT=read refuses.
bool direct_read_refused(int fd)
{
    if (!is_tracked(fd) || !direct[fd].load() || !direct_refused("read")) return false;
    errno = EINVAL;
    return true;
}

void append_number(char*& out, long value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0) *out++ = digits[--n];
}

void wait_for_the_test()
{
    const long fd = ::syscall(SYS_openat, AT_FDCWD, config.pause_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::syscall(SYS_close, fd);
    struct stat info {};
    const timespec pause{0, 1000000};
    while (::syscall(SYS_newfstatat, AT_FDCWD, config.pause_path, &info, 0) == 0) ::syscall(SYS_nanosleep, &pause, nullptr);
}

bool is_named(long number, const char* described)
{
    if (config.match == nullptr || number <= config.after) return false;
    return std::strncmp(described, config.match, std::strlen(config.match)) == 0;
}

// Kills the process or waits for the test, when `kind` says so.
fault_kind take_effect(fault_kind kind)
{
    if (kind == fault_kind::kill) ::syscall(SYS_kill, ::syscall(SYS_getpid), SIGKILL);
    if (kind == fault_kind::pause) wait_for_the_test();
    return kind;
}

// Appends `text` at `out`, stopping short of `end`.
void append_text(char*& out, const char* text, const char* end)
{
    for (const char* c = text; *c != '\0' && out < end; ++c) *out++ = *c;
}

// A call of a child process: the fault PRVOSITO_FAULT_CHILD_MATCH gives it.
fault_kind child_call(const char* call, const char* name)
{
    if (config.child_match == nullptr) return fault_kind::none;
    char described[512];
    char* out = described;
    append_text(out, call, described + sizeof described - 2);
    *out++ = ' ';
    append_text(out, name, described + sizeof described - 1);
    *out = '\0';
    if (std::strncmp(described, config.child_match, std::strlen(config.child_match)) != 0) return fault_kind::none;
    return take_effect(config.child_kind);
}

// Counts one call, logs it and says which fault it gets.
fault_kind count_call(const char* call, const char* name)
{
    read_settings();
    if (::syscall(SYS_getpid) != config.program_pid) return child_call(call, name);
    const long number = call_count.fetch_add(1) + 1;
    char line[512];
    char* out = line;
    append_number(out, number);
    *out++ = ' ';
    char* described = out;
    append_text(out, call, line + sizeof line - 3);
    *out++ = ' ';
    append_text(out, name, line + sizeof line - 2);
    *out = '\0';
    fault_kind kind = is_named(number, described) ? config.match_kind : fault_kind::none;
    *out++ = '\n';
    if (config.log_fd >= 0) ::syscall(SYS_write, config.log_fd, line, static_cast<std::size_t>(out - line));
    for (int k = 0; k < config.at_count; ++k) {
        if (config.at[k] == number) kind = config.kind;
    }
    return take_effect(kind);
}

// A failing call's errno; 0 when the fault is no failure for this call.
int failure_errno(fault_kind kind)
{
    if (kind == fault_kind::eio) return EIO;
    if (kind == fault_kind::enospc) return ENOSPC;
    if (kind == fault_kind::eperm) return EPERM;
    return 0;
}

const char* fd_name(int fd)
{
    static thread_local char name[16];
    char* out = name;
    *out++ = '#';
    append_number(out, fd);
    *out = '\0';
    return name;
}

template <typename F>
F real(const char* symbol)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, symbol));
}

// A path call: counted when the path is the folder's own.
#define PATH_CALL(type, symbol, path, call_args, failed)                     \
    static const auto next = real<type>(symbol);                              \
    if (is_own_path(path)) {                                                  \
        if (const int error = failure_errno(count_call(symbol, path))) {      \
            errno = error;                                                    \
            return failed;                                                    \
        }                                                                     \
    }                                                                         \
    return next call_args

// A descriptor call: counted when the descriptor is one of the folder's.
#define FD_CALL(type, symbol, fd, call_args, failed)                          \
    static const auto next = real<type>(symbol);                              \
    if (is_tracked(fd)) {                                                     \
        if (const int error = failure_errno(count_call(symbol, fd_name(fd)))) { \
            errno = error;                                                    \
            return failed;                                                    \
        }                                                                     \
    }                                                                         \
    return next call_args

int opened(const char* path, int fd_or_failure, int flags)
{
    if (fd_or_failure >= 0 && is_own_path(path)) track(fd_or_failure, true, (flags & O_DIRECT) != 0);
    return fd_or_failure;
}

int open_call(const char* symbol, int dirfd, const char* path, int flags, mode_t mode)
{
    const bool own = is_own_path(path);
    if (own) {
        if (const int error = failure_errno(count_call(symbol, path))) {
            errno = error;
            return -1;
        }
        if ((flags & O_DIRECT) != 0 && direct_refused("open")) {
            errno = EINVAL;
            return -1;
        }
    }
    static const auto next_openat = real<int (*)(int, const char*, int, ...)>("openat");
    return opened(path, next_openat(dirfd, path, flags, mode), flags);
}

// A transfer: a short one moves half the bytes (the caller must go on).
template <typename F, typename... A>
ssize_t transfer(const char* symbol, F next, int fd, std::size_t bytes, A... rest)
{
    if (is_tracked(fd)) {
        const fault_kind kind = count_call(symbol, fd_name(fd));
        if (const int error = failure_errno(kind)) {
            errno = error;
            return -1;
        }
        if (kind == fault_kind::short_transfer && bytes > 1) bytes /= 2;
    }
    return next(fd, bytes, rest...);
}

// A transfer of pieces with flags (pwritev2, preadv2): a short one moves
// half of the first piece, and an uncached one (RWF_DONTCACHE) is refused
// as an older kernel refuses it, where the test says so.
template <class F>
ssize_t vector_transfer(const char* symbol, F next, int fd, const struct iovec* pieces, int count, off_t offset,
                        int flags)
{
    constexpr int uncached = 0x80;  // RWF_DONTCACHE
    if (is_tracked(fd)) {
        const fault_kind kind = count_call(symbol, fd_name(fd));
        if (const int error = failure_errno(kind)) {
            errno = error;
            return -1;
        }
        if ((flags & uncached) != 0 && std::getenv("PRVOSITO_FAULT_NO_UNCACHED") != nullptr) {
            errno = EOPNOTSUPP;
            return -1;
        }
        if (kind == fault_kind::short_transfer && count > 0 && pieces[0].iov_len > 1) {
            const struct iovec half{pieces[0].iov_base, pieces[0].iov_len / 2};
            return next(fd, &half, 1, offset, flags);
        }
    }
    return next(fd, pieces, count, offset, flags);
}

mode_t mode_argument(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_call("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_call("open64", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_call("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_call("openat64", dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags)
{
    return open_call("__open_2", AT_FDCWD, path, flags, 0);
}

int __open64_2(const char* path, int flags)
{
    return open_call("__open64_2", AT_FDCWD, path, flags, 0);
}

int creat(const char* path, mode_t mode)
{
    return open_call("creat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode)
{
    return open_call("creat64", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

ssize_t read(int fd, void* data, std::size_t bytes)
{
    static const auto next = real<ssize_t (*)(int, void*, std::size_t)>("read");
    return transfer("read", [](int f, std::size_t b, void* d) { return next(f, d, b); }, fd, bytes, data);
}

ssize_t write(int fd, const void* data, std::size_t bytes)
{
    static const auto next = real<ssize_t (*)(int, const void*, std::size_t)>("write");
    return transfer("write", [](int f, std::size_t b, const void* d) { return next(f, d, b); }, fd, bytes, data);
}

ssize_t pread(int fd, void* data, std::size_t bytes, off_t offset)
{
    if (direct_read_refused(fd)) return -1;
    static const auto next = real<ssize_t (*)(int, void*, std::size_t, off_t)>("pread");
    return transfer("pread", [](int f, std::size_t b, void* d, off_t o) { return next(f, d, b, o); }, fd, bytes, data,
                    offset);
}

ssize_t pread64(int fd, void* data, std::size_t bytes, off_t offset)
{
    if (direct_read_refused(fd)) return -1;
    static const auto next = real<ssize_t (*)(int, void*, std::size_t, off_t)>("pread64");
    return transfer("pread64", [](int f, std::size_t b, void* d, off_t o) { return next(f, d, b, o); }, fd, bytes,
                    data, offset);
}

ssize_t pwrite(int fd, const void* data, std::size_t bytes, off_t offset)
{
    static const auto next = real<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite");
    return transfer("pwrite", [](int f, std::size_t b, const void* d, off_t o) { return next(f, d, b, o); }, fd, bytes,
                    data, offset);
}

ssize_t pwrite64(int fd, const void* data, std::size_t bytes, off_t offset)
{
    static const auto next = real<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite64");
    return transfer("pwrite64", [](int f, std::size_t b, const void* d, off_t o) { return next(f, d, b, o); }, fd,
                    bytes, data, offset);
}

ssize_t pwritev2(int fd, const struct iovec* pieces, int count, off_t offset, int flags)
{
    static const auto next = real<ssize_t (*)(int, const struct iovec*, int, off_t, int)>("pwritev2");
    return vector_transfer("pwritev2", next, fd, pieces, count, offset, flags);
}

ssize_t preadv2(int fd, const struct iovec* pieces, int count, off_t offset, int flags)
{
    static const auto next = real<ssize_t (*)(int, const struct iovec*, int, off_t, int)>("preadv2");
    return vector_transfer("preadv2", next, fd, pieces, count, offset, flags);
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    FD_CALL(int (*)(int, int, off_t, off_t), "fallocate", fd, (fd, mode, offset, length), -1);
}

int fallocate64(int fd, int mode, off_t offset, off_t length)
{
    FD_CALL(int (*)(int, int, off_t, off_t), "fallocate64", fd, (fd, mode, offset, length), -1);
}

int posix_fallocate(int fd, off_t offset, off_t length)
{
    static const auto next = real<int (*)(int, off_t, off_t)>("posix_fallocate");
    if (is_tracked(fd)) {
        if (const int error = failure_errno(count_call("posix_fallocate", fd_name(fd)))) return error;
    }
    return next(fd, offset, length);
}

int ftruncate(int fd, off_t length)
{
    FD_CALL(int (*)(int, off_t), "ftruncate", fd, (fd, length), -1);
}

int ftruncate64(int fd, off_t length)
{
    FD_CALL(int (*)(int, off_t), "ftruncate64", fd, (fd, length), -1);
}

int fsync(int fd)
{
    FD_CALL(int (*)(int), "fsync", fd, (fd), -1);
}

int fdatasync(int fd)
{
    FD_CALL(int (*)(int), "fdatasync", fd, (fd), -1);
}

int sync_file_range(int fd, off64_t offset, off64_t bytes, unsigned flags)
{
    FD_CALL(int (*)(int, off64_t, off64_t, unsigned), "sync_file_range", fd, (fd, offset, bytes, flags), -1);
}

int fstat(int fd, struct stat* info)
{
    FD_CALL(int (*)(int, struct stat*), "fstat", fd, (fd, info), -1);
}

int fstat64(int fd, struct stat64* info)
{
    FD_CALL(int (*)(int, struct stat64*), "fstat64", fd, (fd, info), -1);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"  // the function shares its name with struct flock, as in <sys/file.h>
int flock(int fd, int operation)
{
    FD_CALL(int (*)(int, int), "flock", fd, (fd, operation), -1);
}
#pragma GCC diagnostic pop

// The descriptor is released even when close fails, as the kernel does.
int close(int fd)
{
    static const auto next = real<int (*)(int)>("close");
    if (!is_tracked(fd)) return next(fd);
    const int error = failure_errno(count_call("close", fd_name(fd)));
    track(fd, false);
    const int result = next(fd);
    if (error == 0) return result;
    errno = error;
    return -1;
}

int lstat(const char* path, struct stat* info)
{
    PATH_CALL(int (*)(const char*, struct stat*), "lstat", path, (path, info), -1);
}

int lstat64(const char* path, struct stat64* info)
{
    PATH_CALL(int (*)(const char*, struct stat64*), "lstat64", path, (path, info), -1);
}

int stat(const char* path, struct stat* info)
{
    PATH_CALL(int (*)(const char*, struct stat*), "stat", path, (path, info), -1);
}

int stat64(const char* path, struct stat64* info)
{
    PATH_CALL(int (*)(const char*, struct stat64*), "stat64", path, (path, info), -1);
}

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* info)
{
    PATH_CALL(int (*)(int, const char*, int, unsigned, struct statx*), "statx", path, (dirfd, path, flags, mask, info),
              -1);
}

int statvfs(const char* path, struct statvfs* info)
{
    PATH_CALL(int (*)(const char*, struct statvfs*), "statvfs", path, (path, info), -1);
}

int statvfs64(const char* path, struct statvfs64* info)
{
    PATH_CALL(int (*)(const char*, struct statvfs64*), "statvfs64", path, (path, info), -1);
}

DIR* opendir(const char* path)
{
    PATH_CALL(DIR* (*)(const char*), "opendir", path, (path), nullptr);
}

int rename(const char* from, const char* to)
{
    PATH_CALL(int (*)(const char*, const char*), "rename", to, (from, to), -1);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to)
{
    PATH_CALL(int (*)(int, const char*, int, const char*), "renameat", to, (from_dir, from, to_dir, to), -1);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)
{
    PATH_CALL(int (*)(int, const char*, int, const char*, unsigned), "renameat2", to,
              (from_dir, from, to_dir, to, flags), -1);
}

int link(const char* from, const char* to)
{
    PATH_CALL(int (*)(const char*, const char*), "link", to, (from, to), -1);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    PATH_CALL(int (*)(int, const char*, int, const char*, int), "linkat", to, (from_dir, from, to_dir, to, flags), -1);
}

int unlink(const char* path)
{
    PATH_CALL(int (*)(const char*), "unlink", path, (path), -1);
}

int unlinkat(int dirfd, const char* path, int flags)
{
    PATH_CALL(int (*)(int, const char*, int), "unlinkat", path, (dirfd, path, flags), -1);
}

// stdio writes and closes inside the C library, out of reach: its flush and
// close stand for them. A failed fclose still closes the stream.
int fflush(std::FILE* stream)
{
    static const auto next = real<int (*)(std::FILE*)>("fflush");
    if (stream != nullptr && is_tracked(::fileno(stream))) {
        if (const int error = failure_errno(count_call("fflush", fd_name(::fileno(stream))))) {
            errno = error;
            return EOF;
        }
    }
    return next(stream);
}

int fclose(std::FILE* stream)
{
    static const auto next = real<int (*)(std::FILE*)>("fclose");
    const int fd = ::fileno(stream);
    if (!is_tracked(fd)) return next(stream);
    const int error = failure_errno(count_call("fclose", fd_name(fd)));
    track(fd, false);
    const int result = next(stream);
    if (error == 0) return result;
    errno = error;
    return EOF;
}

}  // extern "C"
