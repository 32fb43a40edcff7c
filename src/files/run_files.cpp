#include "run_files.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "direct_writes.hpp"
#include "durability.hpp"
#include "name_calls.hpp"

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

run_failure removal_failure(const std::string& path, int error)
{
    return file_failure("nepodarilo sa odstranit subor", path, error);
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

std::uint64_t earlier_result_bytes()
{
    struct stat info {};
    if (::lstat(MERGED_FILE_NAME, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) return 0;
    return static_cast<std::uint64_t>(info.st_blocks) * 512;  // st_blocks counts 512-byte units
}

namespace {

int folder_lock_fd = -1;

// How long a refused lock is tried again, in milliseconds: another run's
// look at the folder (current_folder_is_busy) holds it for two system
// calls, which a preempted process stretches to a few scheduler time
// slices (4 ms each at 250 Hz), while a run holds it for as long as it
// sieves.
constexpr int FOLDER_LOCK_PATIENCE_MS = 50;

run_failure folder_busy()
{
    return run_failure{"Chyba: v tomto priecinku prave bezi iny vypocet prvosita."};
}

// 0 once `fd` holds the folder's exclusive lock, or the errno of the refusal.
int lock_error(int fd)
{
    for (int waited = 0;; ++waited) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK || waited == FOLDER_LOCK_PATIENCE_MS) return errno;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

std::optional<run_failure> lock_current_folder()
{
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return file_failure("nepodarilo sa otvorit priecinok", ".", errno);
    const int error = lock_error(fd);
    if (error == 0) {
        folder_lock_fd = fd;
        return std::nullopt;
    }
    ::close(fd);
    if (error == EWOULDBLOCK) return folder_busy();
    return file_failure("nepodarilo sa zamknut priecinok", ".", error);
}

std::optional<run_failure> check_folder_not_busy()
{
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const bool busy = lock_error(fd) == EWOULDBLOCK;
    ::close(fd);  // lets go of the lock, if taken
    if (busy) return folder_busy();
    return std::nullopt;
}

void unlock_current_folder()
{
    // Closing the last descriptor of the lock releases it even when close
    // reports an error, and a folder opened for reading holds no data.
    if (folder_lock_fd >= 0) ::close(folder_lock_fd);
    folder_lock_fd = -1;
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

// What Open MPI's I/O components put beside a file that prvosito-mpi's
// processes share, after its name: OMPIO's test of the file system's locks
// (.locktest.<rank>), the files of its shared-file-pointer components,
// "individual" (.data.<rank>, .metadata.<rank>) and "lockedfile"
// (-<job id>-<pid>.lock). A killed job leaves them; nothing else makes them.
bool is_io_component_suffix(std::string_view suffix)
{
    if (is_numbered_name(suffix, ".locktest.", "") || is_numbered_name(suffix, ".data.", "") ||
        is_numbered_name(suffix, ".metadata.", "")) {
        return true;
    }
    const std::size_t second_dash = suffix.find('-', 1);
    return second_dash != std::string_view::npos && is_numbered_name(suffix.substr(0, second_dash), "-", "") &&
           is_numbered_name(suffix.substr(second_dash), "-", ".lock");
}

}  // namespace

bool is_run_temporary_name(std::string_view name)
{
    const std::string merged = std::string(MERGED_FILE_NAME) + ".";
    const std::string statistics = std::string(STATISTICS_FILE_NAME) + ".";
    const std::size_t staging_end = name.starts_with(merged) ? name.find(".part", merged.size()) : std::string_view::npos;
    if (staging_end != std::string_view::npos && staging_end + 5 < name.size()) {
        return is_numbered_name(name.substr(0, staging_end + 5), merged, ".part") &&
               is_io_component_suffix(name.substr(staging_end + 5));
    }
    return is_numbered_name(name, "tmp_thread_", ".bin") || is_numbered_name(name, merged, ".part") ||
           is_numbered_name(name, merged, ".old") || is_numbered_name(name, statistics, ".part") ||
           is_numbered_name(name, statistics, ".done");
}

namespace {

std::vector<std::string> run_temporaries_in_current_folder(bool& listed)
{
    std::vector<std::string> names;
    DIR* folder = ::opendir(".");
    listed = folder != nullptr;
    if (folder == nullptr) return names;
    while (const dirent* entry = ::readdir(folder)) {
        if (is_run_temporary_name(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(folder);
    return names;
}

// Settles the publication of every killed run that had both results
// complete: the new pair goes in place, or the earlier pair stays.
std::optional<run_failure> settle_interrupted_publications(const std::vector<std::string>& temporaries)
{
    const std::string prefix = std::string(STATISTICS_FILE_NAME) + ".";
    for (const std::string& name : temporaries) {
        if (!name.ends_with(".done") || !name.starts_with(prefix)) continue;
        // A folder under such a name is no marker; a marker the system
        // cannot show must stay, and so must what it needs.
        struct stat info {};
        if (::lstat(name.c_str(), &info) != 0) {
            return file_failure("nepodarilo sa obnovit vysledky preruseneho behu, subor", name, errno);
        }
        if (!S_ISREG(info.st_mode)) continue;
        const publication_names names = names_for_tag(name.substr(prefix.size(), name.size() - prefix.size() - 5));
        const publication_outcome outcome = settle_interrupted_publication(names);
        if (!outcome.settled) {
            return file_failure("nepodarilo sa obnovit vysledky preruseneho behu, subor", outcome.refused.path,
                                outcome.refused.error);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<run_failure> remove_stale_run_files()
{
    bool listed = false;
    // Nothing known to remove when the folder cannot be read; creating the
    // run's files will say what is wrong.
    const std::vector<std::string> found = run_temporaries_in_current_folder(listed);
    if (!listed) return std::nullopt;
    if (auto failure = settle_interrupted_publications(found)) return failure;
    for (const std::string& name : run_temporaries_in_current_folder(listed)) {
        // A folder under such a name is not a temporary: unlink refuses it.
        const int error = unlink_error(name.c_str());
        if (error != 0 && error != EISDIR) return removal_failure(name, error);
    }
    return std::nullopt;
}

// The process id keeps two runs sharing a folder from using one staging name.
run_files::run_files() : names_(names_for_tag(std::to_string(::getpid()))) {}

run_files::~run_files()
{
    if (merged_direct_fd_ >= 0) ::close(merged_direct_fd_);
    if (merged_fd_ >= 0) ::close(merged_fd_);
}

std::optional<run_failure> run_files::create_merged_staging(std::int64_t bytes)
{
    run_failure failure;
    const std::string& path = names_.merged_staging;
    const std::optional<int> fd = create_fresh_file(path, 0666, failure);
    if (!fd) return failure;
    merged_fd_ = *fd;
    if (::fallocate(merged_fd_, 0, 0, bytes) == 0) return std::nullopt;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return file_failure("nepodarilo sa zapisat do suboru", path, errno);
    // Without fallocate a full disk shows at the workers' writes instead.
    if (::ftruncate(merged_fd_, bytes) == 0) return std::nullopt;
    return file_failure("nepodarilo sa zapisat do suboru", path, errno);
}

std::optional<run_failure> run_files::open_merged_direct()
{
    return open_for_direct_writes(merged_fd_, names_.merged_staging, merged_direct_fd_);
}

std::optional<run_failure> run_files::close_merged_staging()
{
    if (merged_direct_fd_ >= 0) {
        if (auto failure = close_file(std::exchange(merged_direct_fd_, -1), names_.merged_staging)) return failure;
    }
    if (merged_fd_ < 0) return std::nullopt;
    return close_file(std::exchange(merged_fd_, -1), names_.merged_staging);
}

run_files::refusal run_files::remove_every_file() noexcept
{
    refusal first;
    const auto remove = [&first](const std::string& path) {
        const int error = unlink_error(path.c_str());
        if (error != 0 && first.path == nullptr) first = {&path, error};
        return error == 0;
    };
    if (keep_for_recovery_.load()) return first;
    // The complete marker first: while it stays, the staging names are what
    // the next run needs to settle the publication.
    if (!remove(names_.statistics_complete)) return first;
    remove(names_.merged_staging);
    remove(names_.statistics_staging);
    remove(names_.earlier_result);
    return first;
}

std::optional<run_failure> run_files::remove_all()
{
    const refusal refused = remove_every_file();
    if (refused.path == nullptr) return std::nullopt;
    return removal_failure(*refused.path, refused.error);
}

void run_files::remove_all_from_signal() noexcept
{
    const refusal refused = remove_every_file();
    if (refused.path == nullptr) return;
    // The errno's text needs strerror, which is not async-signal-safe.
    constexpr const char lead[] = "Chyba: nepodarilo sa odstranit subor ";
    ssize_t ignored = ::write(STDERR_FILENO, lead, sizeof lead - 1);
    ignored = ::write(STDERR_FILENO, refused.path->data(), refused.path->size());
    ignored = ::write(STDERR_FILENO, "\n", 1);
    (void)ignored;
}

std::optional<std::string> run_files::remove_earlier_result()
{
    if (!earlier_linked_.exchange(false)) return std::nullopt;
    const earlier_result_left left = drop_earlier_result(names_);
    if (left.error == 0) return std::nullopt;
    return "Pozor: nepodarilo sa odstranit subor " + names_.earlier_result + " (predchadzajuci tmp.bin, " +
           std::to_string(left.bytes) + " bajtov): " + std::error_code(left.error, std::generic_category()).message() +
           ". Vysledky su na mieste; subor odstrani dalsi beh v tomto priecinku.";
}

run_failure with_removal_failure(run_failure first, const std::optional<run_failure>& removal)
{
    if (!removal || removal->message == first.message) return first;
    constexpr std::string_view lead = "Chyba: ";
    std::string_view added = removal->message;
    if (added.starts_with(lead)) added.remove_prefix(lead.size());
    first.message += "; ";
    first.message += added;
    return first;
}

std::optional<run_failure> publish_results(run_files& files, bool durable)
{
    const publication_names& names = files.names();
    publication_outcome outcome;
    {
        const cleanup_hold hold;
        outcome = publish_pair(names, durable);
        if (!outcome.settled) files.keep_names_for_recovery();
        // Kept, the earlier result's second name goes after the report;
        // rolled back, it is gone or goes with the other temporaries.
        files.set_earlier_result_linked(outcome.earlier_kept);
    }
    if (outcome.refused.error == 0) return std::nullopt;
    if (outcome.refused.path == CURRENT_FOLDER) return folder_sync_failure(outcome.refused.error);
    return file_failure("nepodarilo sa zapisat subor", outcome.refused.path, outcome.refused.error);
}

namespace {

const char* runtime_exit_message = nullptr;
int runtime_exit_status = 0;

extern "C" void remove_files_and_die(int signal_number)
{
    if (claim_cleanup()) armed_files.load()->remove_all_from_signal();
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
    const std::optional<run_failure> removal = armed_files.load()->remove_all();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", with_removal_failure(run_failure{runtime_exit_message}, removal).message.c_str());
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
