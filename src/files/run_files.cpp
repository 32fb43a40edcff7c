// The names of a run's files are made before anything is created, so
// that the removal an interrupt runs needs no allocation: it only unlinks
// names that are already there.
#include "run_files.hpp"

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cleanup.hpp"
#include "direct_writes.hpp"
#include "durability.hpp"
#include "file_io.hpp"
#include "fresh_file.hpp"
#include "name_calls.hpp"

namespace prvosito {

namespace {

run_failure removal_failure(const std::string& path, int error)
{
    return file_failure("nepodarilo sa odstranit subor", path, error);
}

}  // namespace

// The process id keeps two runs sharing a folder from using one staging name.
run_files::run_files() : run_files(std::to_string(::getpid())) {}

// Both sets come from one tag, so names_.prime_staging and resume_.prime_staging hold the same
// name.
run_files::run_files(std::string_view tag) : names_(names_for_tag(tag)), resume_(resume_names_for_tag(tag)) {}

run_files::~run_files()
{
    // The descriptors that close_prime_staging() has closed are already -1 here, so none is closed
    // twice. What these closes return is dropped: a caller that must learn of a late write error
    // calls close_prime_staging() first.
    if (prime_direct_fd_ >= 0) ::close(prime_direct_fd_);
    if (prime_fd_ >= 0) ::close(prime_fd_);
}

std::optional<run_failure> run_files::create_prime_staging(std::int64_t bytes)
{
    run_failure failure;
    const std::string& path = names_.prime_staging;
    const std::optional<int> fd = create_fresh_file(path, 0666, failure);
    if (!fd) return failure;
    // Stored before the reservation, so that when that fails the destructor still closes the
    // descriptor. The file itself stays until remove_all() or the signal's removal.
    prime_fd_ = *fd;
    return reserve_prime_staging(bytes);
}

std::optional<run_failure> run_files::clear_prime_staging_name()
{
    return clear_fresh_name(names_.prime_staging);
}

std::optional<run_failure> run_files::take_up_prime_staging(std::int64_t bytes)
{
    run_failure failure;
    const std::optional<int> fd = open_created_fresh_file(names_.prime_staging, failure);
    if (!fd) return failure;
    prime_fd_ = *fd;
    return reserve_prime_staging(bytes);
}

std::optional<run_failure> run_files::reserve_prime_staging(std::int64_t bytes)
{
    const std::string& path = names_.prime_staging;
    // Mode 0 also extends the file, so on success its size is at least `bytes`, which
    // open_prime_staging() later compares exactly. A `bytes` of zero or less gives EINVAL and ends
    // as a failure on the next line.
    if (::fallocate(prime_fd_, 0, 0, bytes) == 0) return std::nullopt;
    // Only a missing fallocate goes on to ftruncate. A full disk (ENOSPC) must stop here, as
    // ftruncate would succeed with a sparse file and hide it.
    if (errno != EOPNOTSUPP && errno != ENOSYS) return file_failure("nepodarilo sa zapisat do suboru", path, errno);
    // Without fallocate a full disk shows at the workers' writes instead.
    if (::ftruncate(prime_fd_, bytes) == 0) return std::nullopt;
    return file_failure("nepodarilo sa zapisat do suboru", path, errno);
}

std::optional<run_failure> run_files::open_prime_staging(std::int64_t bytes)
{
    const std::string& path = names_.prime_staging;
    // Neither O_CREAT nor O_TRUNC: a missing file is a failure, and the part already written is
    // kept. O_NOFOLLOW refuses a symbolic link under the name.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return file_failure("nepodarilo sa otvorit subor", path, errno);
    prime_fd_ = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return file_failure("nepodarilo sa otvorit subor", path, errno);
    // The size must match exactly, as reserve_prime_staging() gave the file its full length before
    // any part was written. A shorter or longer file does not belong to this journal's run.
    if (info.st_size == bytes) return std::nullopt;
    return run_failure{"subor " + path + " ma " + std::to_string(info.st_size) + " bajtov, zurnal ocakava " +
                       std::to_string(bytes)};
}

std::optional<run_failure> run_files::open_prime_direct()
{
    // Needs prime_fd_ open already, through any of the three ways above.
    return open_for_direct_writes(prime_fd_, names_.prime_staging, prime_direct_fd_);
}

std::optional<run_failure> run_files::close_prime_staging()
{
    if (prime_direct_fd_ >= 0) {
        // The member becomes -1 before the close, so a failed close is not tried again on a number
        // the system may have reused. On failure prime_fd_ stays open, for another call or the
        // destructor.
        if (auto failure = close_file(std::exchange(prime_direct_fd_, -1), names_.prime_staging)) return failure;
    }
    if (prime_fd_ < 0) return std::nullopt;
    return close_file(std::exchange(prime_fd_, -1), names_.prime_staging);
}

// Shared by remove_all() and the signal's removal, so nothing in it may allocate, lock or throw.
run_files::refusals run_files::remove_every_file(bool keep_resumable) noexcept
{
    refusals stayed;
    const auto remove = [&stayed](const std::string& path) {
        const int error = unlink_error(path.c_str());
        // Only the address of the name is stored, which points into names_ or resume_ and so lives
        // as long as this object. Six names are tried at most, as many as the array holds.
        if (error != 0 && stayed.count < stayed.each.size()) stayed.each[stayed.count++] = {&path, error};
        return error == 0;
    };
    // The refusals are empty here, so remove_all() reports no failure for names kept on purpose.
    if (keep_for_recovery_.load()) return stayed;
    // The complete marker first: while it stays, the staging names are what
    // the next run needs to settle the publication.
    if (!remove(names_.statistics_complete)) return stayed;
    // With keep_resumable the staging prime file and the journal stay together, as one is of no
    // use to a later run without the other. The journal's unfinished next version goes either way.
    if (!keep_resumable) remove(names_.prime_staging);
    remove(names_.statistics_staging);
    remove(names_.earlier_result);
    remove(resume_.journal_new);
    if (!keep_resumable) remove(resume_.journal);
    return stayed;
}

void run_files::set_resumable(bool resumable, const char* hint)
{
    // The hint goes in before the flag, so a signal that sees the flag set also finds the hint.
    // Only the pointer is kept, so the text must outlive its use by the handler. A null hint
    // leaves the earlier one in place.
    if (hint != nullptr) resume_hint_.store(hint);
    resumable_.store(resumable);
}

std::optional<run_failure> run_files::remove_all()
{
    const refusals stayed = remove_every_file(false);
    std::optional<run_failure> failure;
    for (std::size_t k = 0; k < stayed.count; ++k) {
        const run_failure removal = removal_failure(*stayed.each[k].path, stayed.each[k].error);
        failure = failure ? followed_by(*failure, removal) : removal;
    }
    return failure;
}

void run_files::remove_all_from_signal() noexcept
{
    // Read once, so that the removal and the hint below follow the same answer.
    const bool keep = resumable_.load();
    const refusals stayed = remove_every_file(keep);
    const char* const hint = resume_hint_.load();
    if (keep && hint != nullptr) {
        ssize_t ignored = ::write(STDERR_FILENO, hint, std::char_traits<char>::length(hint));
        (void)ignored;
    }
    if (stayed.count == 0) return;
    // The errno's text needs strerror, which is not async-signal-safe.
    constexpr std::string_view what = "nepodarilo sa odstranit subor ";
    // The pieces make one line: for two names it is the lead, the text with the first name, "; ",
    // the text with the second name, and the newline.
    ssize_t ignored = ::write(STDERR_FILENO, FAILURE_LEAD.data(), FAILURE_LEAD.size());
    for (std::size_t k = 0; k < stayed.count; ++k) {
        if (k > 0) ignored = ::write(STDERR_FILENO, "; ", 2);
        ignored = ::write(STDERR_FILENO, what.data(), what.size());
        ignored = ::write(STDERR_FILENO, stayed.each[k].path->data(), stayed.each[k].path->size());
    }
    ignored = ::write(STDERR_FILENO, "\n", 1);
    (void)ignored;
}

std::optional<std::string> run_files::remove_earlier_result()
{
    std::optional<run_failure> kept;
    // The exchange clears the flag, so a second call does not try to drop the earlier result
    // again.
    if (earlier_linked_.exchange(false)) {
        const earlier_result_left left = drop_earlier_result(names_);
        if (left.error != 0) {
            kept = run_failure{"nepodarilo sa odstranit subor " + names_.earlier_result + " (predchadzajuci tmp.bin, " +
                                   std::to_string(left.bytes) + " bajtov)",
                               left.error};
        }
    }
    const int journal_kept = unlink_error(resume_.journal.c_str());
    if (journal_kept != 0) {
        const run_failure journal = removal_failure(resume_.journal, journal_kept);
        kept = kept ? followed_by(*kept, journal) : journal;
    }
    if (!kept) return std::nullopt;
    // The plural is for two names that stayed. `kept` may hold the journal's failure alone, so the
    // message is searched for the earlier result's name.
    const bool both = journal_kept != 0 && kept->message.find(names_.earlier_result) != std::string::npos;
    return "Pozor: " + failure_text(*kept) + ". Vysledky su na mieste; " + (both ? "subory odstrani" : "subor odstrani") +
           " dalsi beh v tomto priecinku.";
}

std::optional<run_failure> publish_results(run_files& files, bool durable)
{
    const publication_names& names = files.names();
    publication_outcome outcome;
    {
        // The hold covers the flags as well as the renames. A signal that comes meanwhile is
        // handled after the block, when the flags already match what is in the folder.
        const cleanup_hold hold;
        outcome = publish_pair(names, durable);
        // Published, the staging tmp.bin is tmp.bin: nothing is left to continue.
        if (outcome.refused.error == 0) files.set_resumable(false);
        if (!outcome.settled) files.keep_names_for_recovery();
        // Kept, the earlier result's second name goes after the report;
        // rolled back, it is gone or goes with the other temporaries.
        files.set_earlier_result_linked(outcome.earlier_kept);
    }
    if (outcome.refused.error == 0) return std::nullopt;
    // A refusal on the current folder stands for a failed sync and not for a file, so it gets its
    // own message.
    if (outcome.refused.path == CURRENT_FOLDER) return folder_sync_failure(outcome.refused.error);
    return file_failure("nepodarilo sa zapisat subor", outcome.refused.path, outcome.refused.error);
}

}  // namespace prvosito
