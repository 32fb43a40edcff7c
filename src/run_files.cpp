#include "run_files.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// 0 once `path` is gone (also when it never existed), or the errno of the
// refusal. Async-signal-safe.
int unlink_error(const char* path)
{
    return ::unlink(path) == 0 || errno == ENOENT ? 0 : errno;
}

int rename_error(const char* from, const char* to)
{
    return ::rename(from, to) == 0 ? 0 : errno;
}

// 1 when `path` exists, 0 when it does not, or -errno when the system
// cannot say. System calls only.
int probe(const char* path)
{
    struct stat info {};
    if (::lstat(path, &info) == 0) return 1;
    return errno == ENOENT ? 0 : -errno;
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

}  // namespace

std::optional<run_failure> lock_current_folder()
{
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return file_failure("nepodarilo sa otvorit priecinok", ".", errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        folder_lock_fd = fd;
        return std::nullopt;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return run_failure{"Chyba: v tomto priecinku prave bezi iny vypocet prvosita."};
    return file_failure("nepodarilo sa zamknut priecinok", ".", error);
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

// The names one run uses to publish its results, all tagged with its
// process id: what the next run needs to finish that publication.
struct publication_names {
    std::string merged_staging;       // tmp.bin.<tag>.part: the new tmp.bin until it is published
    std::string statistics_staging;   // statistika_medzier.txt.<tag>.part: the statistics being written
    std::string statistics_complete;  // statistika_medzier.txt.<tag>.done: both results complete, publishing
    std::string earlier_result;       // tmp.bin.<tag>.old: the earlier tmp.bin's second name
};

publication_names names_for_tag(std::string_view tag)
{
    const std::string merged = std::string(MERGED_FILE_NAME) + "." + std::string(tag);
    const std::string statistics = std::string(STATISTICS_FILE_NAME) + "." + std::string(tag);
    return {merged + ".part", statistics + ".part", statistics + ".done", merged + ".old"};
}

// A refused step of a publication: its errno and the name it concerned.
struct publication_step {
    int error = 0;
    const char* path = nullptr;
};

// Undoes a publication that has its complete marker, whatever step it had
// reached: a published new tmp.bin goes back under its staging name, the
// earlier tmp.bin back under its own, and then the marker goes. Until the
// marker is gone the state stays one the next run settles, and the staging
// name is missing exactly when the new tmp.bin is published. System calls
// only: it runs inside a cleanup hold.
publication_step roll_back(const publication_names& names)
{
    const char* merged_staging = names.merged_staging.c_str();
    const char* earlier = names.earlier_result.c_str();
    const int staged = probe(merged_staging);
    if (staged < 0) return {-staged, merged_staging};
    int published = probe(MERGED_FILE_NAME);
    if (published < 0) return {-published, MERGED_FILE_NAME};
    if (staged == 0 && published == 1) {
        if (const int error = rename_error(MERGED_FILE_NAME, merged_staging)) return {error, MERGED_FILE_NAME};
        published = 0;
    }
    const int kept = probe(earlier);
    if (kept < 0) return {-kept, earlier};
    if (kept == 1 && published == 0) {
        if (const int error = rename_error(earlier, MERGED_FILE_NAME)) return {error, MERGED_FILE_NAME};
    }
    const char* complete = names.statistics_complete.c_str();
    if (const int error = unlink_error(complete)) return {error, complete};
    return {};
}

// Puts the new pair in place once both results are complete: tmp.bin
// first (unless it is already), then the statistics. A refused rename rolls
// the publication back; `settled` is false when even that failed, and the
// names then stay for the next run. System calls only.
struct settle_outcome {
    publication_step refused;
    bool settled = true;
};

settle_outcome finish_or_roll_back(const publication_names& names)
{
    publication_step refused;
    const char* merged_staging = names.merged_staging.c_str();
    const int staged = probe(merged_staging);
    if (staged < 0) refused = {-staged, merged_staging};
    if (staged == 1) refused = {rename_error(merged_staging, MERGED_FILE_NAME), MERGED_FILE_NAME};
    if (refused.error == 0) {
        refused = {rename_error(names.statistics_complete.c_str(), STATISTICS_FILE_NAME), STATISTICS_FILE_NAME};
    }
    if (refused.error == 0) return {};
    return {refused, roll_back(names).error == 0};
}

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

bool is_regular_file(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Settles the publication of every killed run that had both results
// complete: the new pair goes in place, or the earlier pair stays.
std::optional<run_failure> settle_interrupted_publications(const std::vector<std::string>& temporaries)
{
    const std::string prefix = std::string(STATISTICS_FILE_NAME) + ".";
    for (const std::string& name : temporaries) {
        if (!name.ends_with(".done") || !name.starts_with(prefix) || !is_regular_file(name)) continue;
        const publication_names names = names_for_tag(name.substr(prefix.size(), name.size() - prefix.size() - 5));
        const settle_outcome outcome = finish_or_roll_back(names);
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

run_files::run_files()
{
    // The process id keeps two runs sharing a folder from using one staging name.
    publication_names names = names_for_tag(std::to_string(::getpid()));
    merged_staging_ = std::move(names.merged_staging);
    statistics_staging_ = std::move(names.statistics_staging);
    statistics_complete_ = std::move(names.statistics_complete);
    earlier_result_ = std::move(names.earlier_result);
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
    if (!remove(statistics_complete_)) return first;
    remove(merged_staging_);
    remove(statistics_staging_);
    remove(earlier_result_);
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

std::optional<run_failure> run_files::remove_earlier_result()
{
    if (!earlier_linked_.load()) return std::nullopt;
    if (const int error = unlink_error(earlier_result_.c_str())) return removal_failure(earlier_result_, error);
    earlier_linked_.store(false);
    return std::nullopt;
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

namespace {

// The errno a rename over `path` would surely meet, or 0: a folder, an
// immutable or append-only file, and a mount point (a bind-mounted file, as
// container volumes are) cannot be replaced. System calls only.
int replacement_refusal(const char* path)
{
    struct statx info {};
    if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) != 0) return 0;  // the rename will say
    if (S_ISDIR(info.stx_mode)) return EISDIR;
    const auto known = info.stx_attributes_mask;
    if ((info.stx_attributes & known & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0) return EPERM;
    if ((info.stx_attributes & known & STATX_ATTR_MOUNT_ROOT) != 0) return EBUSY;
    return 0;
}

// Gives the earlier tmp.bin its second name. A file system without hard
// links moves it there instead: tmp.bin is then missing until the new one
// takes its name, which the complete marker already covers.
publication_step keep_earlier_result(const publication_names& names, bool& kept)
{
    kept = false;
    const char* earlier = names.earlier_result.c_str();
    if (::link(MERGED_FILE_NAME, earlier) == 0) {
        kept = true;
        return {};
    }
    int error = errno;
    if (error == ENOENT) return {};  // no earlier result
    if (error == EPERM || error == EOPNOTSUPP || error == EMLINK) {
        error = rename_error(MERGED_FILE_NAME, earlier);
        kept = error == 0;
    }
    return {error, earlier};
}

// The publication itself. System calls only, on names made in advance: it
// runs inside a cleanup hold.
settle_outcome publish_pair(const publication_names& names, bool& earlier_kept)
{
    earlier_kept = false;
    for (const char* result : {MERGED_FILE_NAME, STATISTICS_FILE_NAME}) {
        if (const int error = replacement_refusal(result)) return {{error, result}, true};
    }
    const char* complete = names.statistics_complete.c_str();
    if (const int error = rename_error(names.statistics_staging.c_str(), complete)) return {{error, complete}, true};
    const publication_step kept = keep_earlier_result(names, earlier_kept);
    if (kept.error != 0) return {kept, roll_back(names).error == 0};
    return finish_or_roll_back(names);
}

}  // namespace

std::optional<run_failure> publish_results(run_files& files)
{
    const publication_names names{files.merged_staging_path(), files.statistics_staging_path(),
                                  files.statistics_complete_path(), files.earlier_result_path()};
    settle_outcome outcome;
    bool earlier_kept = false;
    {
        const cleanup_hold hold;
        outcome = publish_pair(names, earlier_kept);
        if (!outcome.settled) files.keep_names_for_recovery();
        // Kept, the earlier result's second name goes after the report;
        // rolled back, it is gone or goes with the other temporaries.
        files.set_earlier_result_linked(earlier_kept && outcome.refused.error == 0);
    }
    if (outcome.refused.error == 0) return std::nullopt;
    return file_failure("nepodarilo sa zapisat subor", outcome.refused.path, outcome.refused.error);
}

std::optional<run_failure> check_result_name_free(const std::string& final_path)
{
    if (const int error = replacement_refusal(final_path.c_str())) {
        return file_failure("nepodarilo sa zapisat subor", final_path, error);
    }
    return std::nullopt;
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
