// The pair is read whole before anything is decided, so a refusal changes
// nothing in the folder. Its lines go to standard error, where the run's
// warnings go, so that the report on standard output stays as it was.
#include "resumable_work.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "exit_status.hpp"
#include "journal_file.hpp"
#include "report.hpp"
#include "result_format.hpp"
#include "run_folder.hpp"
#include "run_names.hpp"

namespace prvosito {

namespace {

// A resumable pair found in the folder: its names, its bytes, and the
// stopped run its journal tells, or why it cannot be trusted.
struct found_pair {
    resume_names names;
    std::int64_t bytes = 0;
    // read_pair fills exactly one of run and untrusted, and the functions below dereference the
    // one when the other is empty.
    std::optional<stopped_run> run;
    std::optional<run_failure> untrusted;
};

// Has to be asked while the files are still there; both callers do so before any removal.
std::int64_t pair_bytes(const resume_names& names)
{
    return regular_file_size(names.prime_staging).bytes + regular_file_size(names.journal).bytes;
}

// An empty result means that the size fits. The staging file is expected at its full length for
// the target count, however few primes are done.
std::optional<run_failure> staging_size_fits(const stopped_run& run, const resume_names& names)
{
    const std::int64_t expected = prime_file_bytes(run.job.target_count);
    const std::int64_t staged = regular_file_size(names.prime_staging).bytes;
    if (staged == expected) return std::nullopt;
    return run_failure{"zurnal " + names.journal + " nesedi so suborom " + names.prime_staging + " (" +
                       std::to_string(staged) + " bajtov, zurnal ocakava " + std::to_string(expected) + ")"};
}

// The journal must be readable, its words must make a stopped run, and the staging file must have
// the size that run needs; the first failure becomes untrusted and leaves run empty.
found_pair read_pair(const std::string& tag)
{
    found_pair pair{resume_names_for_tag(tag), 0, std::nullopt, std::nullopt};
    pair.bytes = pair_bytes(pair.names);
    const journal_reading reading = read_journal(pair.names.journal);
    if (reading.failure) {
        pair.untrusted = reading.failure;
        return pair;
    }
    stopped_run_reading stopped = stopped_run_from_words(reading.words, pair.names.journal);
    // Only a reading without a failure has a run to dereference.
    if (!stopped.failure) stopped.failure = staging_size_fits(*stopped.run, pair.names);
    if (stopped.failure) {
        pair.untrusted = stopped.failure;
        return pair;
    }
    pair.run = std::move(stopped.run);
    // Set after the move, which would otherwise overwrite it.
    pair.run->tag = tag;
    return pair;
}

// The first pair, if any; a folder that cannot be read is a failure.
struct pair_search {
    std::optional<found_pair> pair;
    std::optional<run_failure> failure;
};

pair_search find_pair()
{
    const resumable_tags found = resumable_tags_in_current_folder();
    // An unreadable folder and one without pairs both leave pair empty, so callers look at failure
    // first. Of several pairs only the first is considered.
    if (found.failure || found.tags.empty()) return {std::nullopt, found.failure};
    return {read_pair(found.tags.front()), std::nullopt};
}

std::string count_of(std::int64_t done, std::int64_t target)
{
    return std::to_string(done) + " z " + std::to_string(target) + " prvocisiel";
}

work_decision replace(const found_pair& pair)
{
    const std::string what = pair.run ? "preruseny vypocet (hotovych " +
                                            count_of(pair.run->primes_done(), pair.run->job.target_count) + ")"
                                      : "zurnal, ktoremu sa neda verit (" + failure_text(*pair.untrusted) + ")";
    say_line("Pozor: novy beh nahradza " + what + ", subory " + pair.names.prime_staging + " a " +
             pair.names.journal + " (" + std::to_string(pair.bytes) + " bajtov).");
    // The warning is out before the removal starts, so it is said even if that fails. The empty
    // decision below means that a new run starts from nothing.
    if (auto failure = remove_resumable_pair(pair.names)) return {std::nullopt, failure, EXIT_RUN_FAILED};
    return {};
}

work_decision go_on_with(found_pair& pair)
{
    say_line("Pokracujem v prerusenom vypocte: hotovych " +
             count_of(pair.run->primes_done(), pair.run->job.target_count) + ".");
    // The run leaves the pair here, so the line above has to be printed first.
    return {std::move(pair.run), std::nullopt, 0};
}

}  // namespace

work_decision work_to_continue()
{
    pair_search search = find_pair();
    // An unreadable folder gives status 2, one without a stopped run status 3, so that a script
    // can tell them apart.
    if (search.failure) return {std::nullopt, search.failure, EXIT_RUN_FAILED};
    std::optional<found_pair>& pair = search.pair;
    if (!pair) {
        return {std::nullopt, run_failure{"v tomto priecinku nie je preruseny vypocet, ktory by sa dal dokoncit"},
                EXIT_NOT_RESUMABLE};
    }
    // Both files stay in place after this refusal.
    if (pair->untrusted) {
        const run_failure refused{failure_text(*pair->untrusted) +
                                  "; novy beh ho nahradi, prvosito --zahod ho zmaze"};
        return {std::nullopt, refused, EXIT_NOT_RESUMABLE};
    }
    return go_on_with(*pair);
}

work_decision work_for_job(const run_job& job, bool can_continue)
{
    pair_search search = find_pair();
    if (search.failure) return {std::nullopt, search.failure, EXIT_RUN_FAILED};
    std::optional<found_pair>& pair = search.pair;
    if (!pair) return {};
    // Only the count has to agree; the percentage is not compared. With a stopped run of 1000, a
    // job of 1000 continues it and one of 2000 replaces it. An untrusted pair has no run, so it is
    // replaced too.
    if (can_continue && pair->run && pair->run->job.target_count == job.target_count) return go_on_with(*pair);
    return replace(*pair);
}

int discard_resumable_work(bool durable)
{
    // The folder is taken before it is searched, so that a pair is not deleted under another run
    // that holds the folder.
    if (auto failure = take_the_folder(durable)) {
        say_failure(*failure);
        return EXIT_RUN_FAILED;
    }
    const resumable_tags found = resumable_tags_in_current_folder();
    if (found.failure) {
        say_failure(*found.failure);
        return EXIT_RUN_FAILED;
    }
    if (found.tags.empty()) std::printf("V tomto priecinku nie je preruseny vypocet; nie je co zahodit.\n");
    // Unlike find_pair, this goes through all tags, and it reads no journal, so an untrusted pair
    // is discarded as well. The first failure ends the loop, with the earlier pairs already gone.
    for (const std::string& tag : found.tags) {
        const resume_names names = resume_names_for_tag(tag);
        const std::int64_t bytes = pair_bytes(names);
        if (auto failure = remove_resumable_pair(names)) {
            say_failure(*failure);
            return EXIT_RUN_FAILED;
        }
        std::printf("Zahodeny preruseny vypocet: zmazane %s a %s, uvolnenych %lld bajtov.\n",
                    names.prime_staging.c_str(), names.journal.c_str(), static_cast<long long>(bytes));
    }
    say_now();
    return 0;
}

}  // namespace prvosito
