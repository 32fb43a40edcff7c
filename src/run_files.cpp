#include "run_files.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace prvosito {

namespace {

// --- Holding off the cleanup -------------------------------------------------
//
// The cleanup (a signal handler, or the exit hook) may run on any thread.
// It first claims the state (armed -> cleaning), then waits until no thread
// is inside a cleanup_hold, and only then removes the files. A thread that
// creates or renames a file does it inside a hold: the cleanup signals wait
// on that thread meanwhile, and a hold that finds the cleanup already
// claimed creates nothing and waits for the process to end. Sequentially
// consistent atomics make sure one side always sees the other.

enum cleanup_state : int { disarmed, armed, cleaning };
std::atomic<int> state{disarmed};
std::atomic<run_files*> armed_files{nullptr};
std::atomic<int> open_holds{0};
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t cleanup_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : CLEANUP_SIGNALS) sigaddset(&set, signal_number);
    return set;
}

class cleanup_hold {
public:
    cleanup_hold()
    {
        const sigset_t set = cleanup_signal_set();
        ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
        open_holds.fetch_add(1);
        if (state.load() == cleaning) {
            open_holds.fetch_sub(1);
            for (;;) ::pause();  // the cleaning thread ends the process
        }
    }
    ~cleanup_hold()
    {
        open_holds.fetch_sub(1);
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    cleanup_hold(const cleanup_hold&) = delete;
    cleanup_hold& operator=(const cleanup_hold&) = delete;

private:
    sigset_t previous_{};
};

// True for the one caller that is to remove the files, once no hold is
// open. A caller that finds another thread cleaning waits to be ended with
// the process; one that finds the cleanup disarmed has nothing to remove.
// Async-signal-safe.
bool claim_cleanup()
{
    int expected = armed;
    if (state.compare_exchange_strong(expected, cleaning)) {
        while (open_holds.load() != 0) {
        }
        return true;
    }
    if (expected == cleaning) {
        for (;;) ::pause();
    }
    return false;
}

// The descriptor, or -errno. Only system calls, so that a hold never waits
// on a lock (malloc's, say) that an interrupted thread holds.
int create_file_unheld(const std::string& path, unsigned mode)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -errno;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    return fd >= 0 ? fd : -errno;
}

std::optional<int> created_or_failure(int fd_or_error, const std::string& path, run_failure& failure)
{
    if (fd_or_error >= 0) return fd_or_error;
    failure = file_failure("nepodarilo sa vytvorit subor", path, -fd_or_error);
    return std::nullopt;
}

}  // namespace

std::optional<int> create_fresh_file(const std::string& path, unsigned mode, run_failure& failure)
{
    int fd_or_error = 0;
    {
        const cleanup_hold hold;
        fd_or_error = create_file_unheld(path, mode);
    }
    return created_or_failure(fd_or_error, path, failure);
}

std::optional<std::uint64_t> free_bytes_in_current_folder()
{
    struct statvfs info {};
    if (::statvfs(".", &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::optional<run_failure> lock_current_folder()
{
    // Never closed: the lock lasts as long as the process, exit pause included.
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return file_failure("nepodarilo sa otvorit priecinok", ".", errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return run_failure{"Chyba: v tomto priecinku prave bezi iny vypocet prvosita."};
    return file_failure("nepodarilo sa zamknut priecinok", ".", error);
}

namespace {

// Whether `text` starts with `prefix`, then one or more digits, then `suffix`, and nothing else.
bool is_numbered_name(std::string_view text, std::string_view prefix, std::string_view suffix)
{
    if (text.size() <= prefix.size() + suffix.size() || !text.starts_with(prefix) || !text.ends_with(suffix)) return false;
    const std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

bool is_run_temporary_name(std::string_view name)
{
    return is_numbered_name(name, "tmp_thread_", ".bin") ||
           is_numbered_name(name, std::string(MERGED_FILE_NAME) + ".", ".part") ||
           is_numbered_name(name, std::string(STATISTICS_FILE_NAME) + ".", ".part");
}

void remove_stale_run_files()
{
    DIR* folder = ::opendir(".");
    if (folder == nullptr) return;  // nothing known to remove; creating the run's files will say what is wrong
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(folder)) {
        if (is_run_temporary_name(entry->d_name)) stale.emplace_back(entry->d_name);
    }
    ::closedir(folder);
    // A folder under such a name is not a temporary: unlink refuses it.
    for (const std::string& name : stale) ::unlink(name.c_str());
}

run_files::run_files()
{
    // The process id keeps two runs sharing a folder from using one staging name.
    std::string tag(".");
    tag += std::to_string(::getpid());
    tag += ".part";
    merged_staging_ = std::string(MERGED_FILE_NAME) + tag;
    statistics_staging_ = std::string(STATISTICS_FILE_NAME) + tag;
}

run_files::~run_files()
{
    if (merged_fd_ >= 0) ::close(merged_fd_);
}

std::optional<run_failure> run_files::create_merged_staging(std::int64_t bytes)
{
    run_failure failure;
    const std::optional<int> fd = create_fresh_file(merged_staging_, 0666, failure);
    if (!fd) return failure;
    merged_fd_ = *fd;
    if (::fallocate(merged_fd_, 0, 0, bytes) == 0) return std::nullopt;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return file_failure("nepodarilo sa zapisat do suboru", merged_staging_, errno);
    // Without fallocate a full disk shows at the workers' writes instead.
    if (::ftruncate(merged_fd_, bytes) == 0) return std::nullopt;
    return file_failure("nepodarilo sa zapisat do suboru", merged_staging_, errno);
}

std::optional<run_failure> run_files::close_merged_staging()
{
    if (merged_fd_ < 0) return std::nullopt;
    return close_file(std::exchange(merged_fd_, -1), merged_staging_);
}

void run_files::remove_all() noexcept
{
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

std::optional<run_failure> publish_results(const run_files& files)
{
    const char* failed_name = nullptr;
    int error = 0;
    {
        const cleanup_hold hold;
        if (::rename(files.merged_staging_path().c_str(), MERGED_FILE_NAME) != 0) {
            failed_name = MERGED_FILE_NAME;
        } else if (::rename(files.statistics_staging_path().c_str(), STATISTICS_FILE_NAME) != 0) {
            failed_name = STATISTICS_FILE_NAME;
        }
        error = errno;
    }
    if (failed_name == nullptr) return std::nullopt;
    return file_failure("nepodarilo sa zapisat subor", failed_name, error);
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

const char* runtime_exit_message = nullptr;
int runtime_exit_status = 0;

extern "C" void remove_files_and_die(int signal_number)
{
    if (claim_cleanup()) armed_files.load()->remove_all();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Runs on the thread that called exit(), before stdio is flushed.
extern "C" void remove_files_on_runtime_exit()
{
    if (runtime_exit_message == nullptr || state.load() != armed) return;
    const sigset_t set = cleanup_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);  // a signal here would wait for this very thread
    if (!claim_cleanup()) return;
    armed_files.load()->remove_all();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", runtime_exit_message);
    ::_exit(runtime_exit_status);
}

}  // namespace

void arm_interrupt_cleanup(run_files& files)
{
    armed_files.store(&files);
    state.store(armed);
    struct sigaction action {};
    action.sa_handler = remove_files_and_die;
    action.sa_mask = cleanup_signal_set();  // one cleanup per thread at a time
    for (const int signal_number : CLEANUP_SIGNALS) {
        struct sigaction previous {};
        ::sigaction(signal_number, &action, &previous);
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        if (previous.sa_handler == SIG_IGN) ::sigaction(signal_number, &previous, nullptr);
    }
}

void arm_runtime_exit_cleanup(const char* message, int status)
{
    static const bool registered = std::atexit(remove_files_on_runtime_exit) == 0;
    (void)registered;
    runtime_exit_status = status;
    runtime_exit_message = message;
}

void disarm_interrupt_cleanup()
{
    // A cleanup already under way is left to end the process.
    int expected = armed;
    state.compare_exchange_strong(expected, disarmed);
    runtime_exit_message = nullptr;
}

}  // namespace prvosito
