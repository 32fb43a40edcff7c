// The folder is listed twice: once for the markers of interrupted
// publications, and again after they are settled, since settling renames.
// A resumable pair is looked for only after the settling: a staging
// tmp.bin that the settling put in place leaves its journal alone, and the
// journal goes; one whose publication was rolled back is resumable again.
#include "stale_files.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "file_io.hpp"
#include "journal_file.hpp"
#include "name_calls.hpp"
#include "open_mpi_names.hpp"
#include "publication.hpp"
#include "run_names.hpp"

namespace prvosito {

namespace {

std::vector<std::string> temporaries_in_current_folder(bool& listed)
{
    std::vector<std::string> names;
    DIR* folder = ::opendir(".");
    listed = folder != nullptr;
    if (folder == nullptr) return names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (is_run_temporary_name(name) || is_open_mpi_io_file(name)) names.emplace_back(name);
    }
    ::closedir(folder);
    return names;
}

// Settles the publication of every killed run that had both results
// complete: the new pair goes in place, or the earlier pair stays.
std::optional<run_failure> settle_interrupted_publications(const std::vector<std::string>& temporaries, bool durable)
{
    for (const std::string& name : temporaries) {
        const std::optional<std::string_view> tag = complete_marker_tag(name);
        if (!tag) continue;
        // A folder under such a name is no marker; a marker the system
        // cannot show must stay, and so must what it needs.
        struct stat info {};
        if (::lstat(name.c_str(), &info) != 0) {
            return file_failure("nepodarilo sa obnovit vysledky preruseneho behu, subor", name, errno);
        }
        if (!S_ISREG(info.st_mode)) continue;
        const publication_names names = names_for_tag(*tag);
        const publication_outcome outcome = settle_interrupted_publication(names, durable);
        if (!outcome.settled) {
            return file_failure("nepodarilo sa obnovit vysledky preruseneho behu, subor", outcome.refused.path,
                                outcome.refused.error);
        }
    }
    return std::nullopt;
}

// The staging tmp.bin and journal of every resumable pair: a stopped run's
// work, which stays for `prvosito --pokracuj`.
// A pair the system could not show is kept too, and named by the failure.
std::optional<run_failure> collect_resumable_pair_names(std::vector<std::string>& names)
{
    const resumable_tags found = resumable_tags_in_current_folder();
    for (const std::vector<std::string>* tags : {&found.tags, &found.unsure}) {
        for (const std::string& tag : *tags) {
            const resume_names pair = resume_names_for_tag(tag);
            names.push_back(pair.prime_staging);
            names.push_back(pair.journal);
        }
    }
    return found.failure;
}

}  // namespace

std::optional<run_failure> remove_stale_run_files(bool durable)
{
    bool listed = false;
    // Nothing known to remove when the folder cannot be read; creating the
    // run's files will say what is wrong.
    const std::vector<std::string> found = temporaries_in_current_folder(listed);
    if (!listed) return std::nullopt;
    if (auto failure = settle_interrupted_publications(found, durable)) return failure;
    std::vector<std::string> kept;
    std::optional<run_failure> failure = collect_resumable_pair_names(kept);
    // Every temporary is tried, so that the failure names each that stays.
    for (const std::string& name : temporaries_in_current_folder(listed)) {
        if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
        // A folder under such a name is not a temporary: unlink refuses it.
        const int error = unlink_error(name.c_str());
        if (error == 0 || error == EISDIR) continue;
        const run_failure stayed = file_failure("nepodarilo sa odstranit subor", name, error);
        failure = failure ? followed_by(*failure, stayed) : stayed;
    }
    return failure;
}


}  // namespace prvosito
