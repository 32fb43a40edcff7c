#include "run_files.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace prvosito {

run_failure file_failure(const std::string& action, const std::string& path, int error_number)
{
    const std::string reason = std::error_code(error_number, std::generic_category()).message();
    return run_failure{"Chyba: " + action + " " + path + ": " + reason};
}

std::string worker_file_name(int worker_index)
{
    return "tmp_thread_" + std::to_string(worker_index) + ".bin";
}

std::optional<int> create_fresh_file(const std::string& path, unsigned mode, run_failure& failure)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        failure = file_failure("nepodarilo sa vytvorit subor", path, errno);
        return std::nullopt;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0) {
        failure = file_failure("nepodarilo sa vytvorit subor", path, errno);
        return std::nullopt;
    }
    return fd;
}

bool write_all(int fd, const void* data, std::size_t bytes)
{
    const char* next = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t done = ::write(fd, next, bytes);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += done;
        bytes -= static_cast<std::size_t>(done);
    }
    return true;
}

bool pwrite_all(int fd, const void* data, std::size_t bytes, std::int64_t offset)
{
    const char* next = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t done = ::pwrite(fd, next, bytes, offset);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += done;
        offset += done;
        bytes -= static_cast<std::size_t>(done);
    }
    return true;
}

bool pread_all(int fd, void* data, std::size_t bytes, std::int64_t offset)
{
    char* next = static_cast<char*>(data);
    while (bytes > 0) {
        const ssize_t done = ::pread(fd, next, bytes, offset);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (done == 0) {
            errno = 0;  // the file ended early: the caller reports it as incomplete
            return false;
        }
        next += done;
        offset += done;
        bytes -= static_cast<std::size_t>(done);
    }
    return true;
}

std::optional<run_failure> close_file(int fd, const std::string& path)
{
    if (::close(fd) != 0 && errno != EINTR) {
        return file_failure("nepodarilo sa zatvorit subor", path, errno);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> free_bytes_in_current_folder()
{
    struct statvfs info {};
    if (::statvfs(".", &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

run_files::run_files(int worker_slots)
    : worker_created_(std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(worker_slots)))
{
    for (int index = 0; index < worker_slots; ++index) {
        worker_paths_.push_back(worker_file_name(index));
        worker_created_[static_cast<std::size_t>(index)].store(false);
    }
    // The process id keeps two runs sharing a folder from using one staging name.
    std::string tag(".");
    tag += std::to_string(::getpid());
    tag += ".part";
    merged_staging_ = std::string(MERGED_FILE_NAME) + tag;
    statistics_staging_ = std::string(STATISTICS_FILE_NAME) + tag;
}

std::optional<int> run_files::create_worker_file(int worker_index, run_failure& failure)
{
    const auto slot = static_cast<std::size_t>(worker_index);
    // Marked before the create so that an interrupt in between still removes it.
    worker_created_[slot].store(true);
    return create_fresh_file(worker_paths_[slot], 0600, failure);
}

void run_files::remove_worker_file(int worker_index)
{
    const auto slot = static_cast<std::size_t>(worker_index);
    if (worker_created_[slot].exchange(false)) ::unlink(worker_paths_[slot].c_str());
}

void run_files::remove_worker_files()
{
    for (std::size_t slot = 0; slot < worker_paths_.size(); ++slot) remove_worker_file(static_cast<int>(slot));
}

void run_files::remove_all() noexcept
{
    for (std::size_t slot = 0; slot < worker_paths_.size(); ++slot) {
        if (worker_created_[slot].load()) ::unlink(worker_paths_[slot].c_str());
    }
    ::unlink(merged_staging_.c_str());
    ::unlink(statistics_staging_.c_str());
}

std::optional<run_failure> publish_file(const std::string& staging_path, const std::string& final_path)
{
    if (::rename(staging_path.c_str(), final_path.c_str()) != 0) {
        return file_failure("nepodarilo sa zapisat subor", final_path, errno);
    }
    return std::nullopt;
}

std::optional<run_failure> check_result_name_free(const std::string& final_path)
{
    struct stat info {};
    if (::lstat(final_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return file_failure("nepodarilo sa zapisat subor", final_path, EISDIR);
    }
    return std::nullopt;
}

namespace {

std::atomic<run_files*> armed_files{nullptr};
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_files_and_die(int signal_number)
{
    if (run_files* files = armed_files.exchange(nullptr)) files->remove_all();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

void arm_interrupt_cleanup(run_files& files)
{
    armed_files.store(&files);
    for (const int signal_number : CLEANUP_SIGNALS) {
        struct sigaction action {};
        action.sa_handler = remove_files_and_die;
        sigemptyset(&action.sa_mask);
        struct sigaction previous {};
        ::sigaction(signal_number, &action, &previous);
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        if (previous.sa_handler == SIG_IGN) ::sigaction(signal_number, &previous, nullptr);
    }
}

void disarm_interrupt_cleanup()
{
    armed_files.store(nullptr);
}

}  // namespace prvosito
