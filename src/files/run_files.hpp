// The files a run creates, and how they are created and removed.
//
// Every result of a run is first written under a staging name of its own
// (run_names.hpp) and only renamed over the result name once it is
// complete (the publication, publication.hpp), so a failed or interrupted
// run never leaves a half-written result in place of a good one. Files
// are created and renamed only inside a cleanup hold (cleanup.hpp), so an
// interrupt removes everything a run created, whenever it comes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cleanup.hpp"
#include "publication.hpp"
#include "run_failure.hpp"
#include "run_names.hpp"

namespace prvosito {

// The temporary files of one run: the staging names of its results, the
// open staging prime file, its journal and the second name of the earlier
// tmp.bin. remove_all() deletes whichever exist; the removal an
// interrupting signal runs keeps the staging tmp.bin and its journal once
// the journal is saved (the run can be continued), and uses only
// async-signal-safe calls on names prepared in advance.
class run_files final : public removable_files {
public:
    run_files();  // tagged with this process's id
    explicit run_files(std::string_view tag);  // a continued run's, the tag of its journal
    ~run_files();  // closes the staging prime file's descriptors if still open
    run_files(const run_files&) = delete;
    run_files& operator=(const run_files&) = delete;

    const publication_names& names() const { return names_; }
    const std::string& prime_staging_path() const { return names_.prime_staging; }
    const std::string& statistics_staging_path() const { return names_.statistics_staging; }
    const resume_names& resumable() const { return resume_; }

    // Creates the staging prime file and reserves `bytes` for it, so that a
    // disk too small fails here rather than half-way, and the workers can
    // write their parts in any order. Its descriptor stays open for them.
    std::optional<run_failure> create_prime_staging(std::int64_t bytes);
    // The same in two steps, for a library that creates the file itself
    // (fresh_file.hpp): the name cleared for its exclusive creation, then
    // the file it created taken up and `bytes` reserved.
    std::optional<run_failure> clear_prime_staging_name();
    std::optional<run_failure> take_up_prime_staging(std::int64_t bytes);
    // Opens the staging prime file a stopped run left, which must hold `bytes`.
    std::optional<run_failure> open_prime_staging(std::int64_t bytes);
    int prime_staging_fd() const { return prime_fd_; }
    // Opens the staging prime file a second time for writes past the page
    // cache; where the file system takes none, prime_direct_fd() stays -1.
    std::optional<run_failure> open_prime_direct();
    int prime_direct_fd() const { return prime_direct_fd_; }
    // Closes the staging prime file, reporting a late write error.
    std::optional<run_failure> close_prime_staging();
    // Deletes the staging files, the journal and the earlier tmp.bin's
    // second name, whichever exist. A file that cannot be deleted is a
    // failure, which names every file that stayed. After a
    // publication that could be neither finished nor rolled back, the names
    // that let the next run settle it stay.
    std::optional<run_failure> remove_all() override;
    // The same for a signal handler: async-signal-safe, and a file that
    // stays is named on standard error without the system's reason.
    void remove_all_from_signal() noexcept override;
    // Deletes the earlier tmp.bin's second name and the journal once the
    // new pair is published; the earlier tmp.bin's blocks are freed in the
    // background. The run has succeeded by then, so a name that stays is
    // no failure: the answer is the one "Pozor: ..." line that names each
    // (the earlier tmp.bin with its size) and why, and the next run removes
    // them.
    std::optional<std::string> remove_earlier_result();

    // For the publication: the earlier result's second name exists, and
    // whether the names for the next run to settle must stay.
    void set_earlier_result_linked(bool linked) { earlier_linked_.store(linked); }
    void keep_names_for_recovery() { keep_for_recovery_.store(true); }
    // Once the journal is saved, an interrupt keeps the staging tmp.bin and
    // the journal, and says on standard error that `hint` continues the run;
    // once the new pair is published, it keeps them no longer.
    void set_resumable(bool resumable, const char* hint = nullptr);

private:
    struct refusal {
        const std::string* path = nullptr;
        int error = 0;
    };
    // Every name that stayed, in the order tried (at most one per file).
    struct refusals {
        std::array<refusal, 6> each{};
        std::size_t count = 0;
    };
    refusals remove_every_file(bool keep_resumable) noexcept;
    // Reserves `bytes` for the staging prime file just opened.
    std::optional<run_failure> reserve_prime_staging(std::int64_t bytes);

    publication_names names_;
    resume_names resume_;
    std::atomic<bool> resumable_{false};
    std::atomic<const char*> resume_hint_{nullptr};
    std::atomic<bool> earlier_linked_{false};
    std::atomic<bool> keep_for_recovery_{false};
    int prime_fd_ = -1;
    int prime_direct_fd_ = -1;
};

// Publishes both results (publication.hpp) with the cleanup signals held
// off throughout, so an interrupt leaves the earlier pair or the new pair,
// never one of each; a refused rename leaves the earlier pair. On success
// the earlier tmp.bin may still have its second name, for
// remove_earlier_result(). `durable`: the folder is synced once the new
// tmp.bin has its name, before the statistics replace the earlier ones, and
// a failed sync rolls back too.
std::optional<run_failure> publish_results(run_files& files, bool durable = false);

}  // namespace prvosito
