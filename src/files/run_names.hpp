// Every name a run gives its files, made and recognised in this one unit.
//
// A run's temporaries carry its process id as their tag, so that two runs
// that ever shared a folder could not use one name:
//
//   tmp.bin.<tag>.part                 the new tmp.bin while it is written
//   statistika_medzier.txt.<tag>.part  the new statistics while they are written
//   statistika_medzier.txt.<tag>.done  both complete: the publication is under way
//   tmp.bin.<tag>.old                  the earlier tmp.bin's second name during it
//   tmp.bin.<tag>.zurnal               how far the staging tmp.bin is written
//   tmp.bin.<tag>.zurnal.new           the journal's next version while it is saved
//
// A stopped run's staging tmp.bin and journal of one tag are a pair that a
// later run continues (`prvosito --pokracuj`), so the tag of a resumable
// run is found by its journal's name, and the continuing run keeps it;
// every other temporary is a killed run's leftover.
//
// and, legacy, tmp_thread_<n>.bin, the worker files of versions that
// joined them at the end, which a killed run of such a version may have left.
// Whatever else a name must look like to count as a temporary (tools that
// put files beside the staging file) is recognised by those tools' rooms,
// from the staging name up (prime_staging_suffix).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace prvosito {

// The names one run uses to publish its results: what the next run needs
// to finish that publication.
struct publication_names {
    std::string prime_staging;        // tmp.bin.<tag>.part
    std::string statistics_staging;   // statistika_medzier.txt.<tag>.part
    std::string statistics_complete;  // statistika_medzier.txt.<tag>.done
    std::string earlier_result;       // tmp.bin.<tag>.old
};

publication_names names_for_tag(std::string_view tag);

// The names of a run that a later run can continue: its staging tmp.bin
// and its journal, with the journal's next version.
struct resume_names {
    std::string prime_staging;  // tmp.bin.<tag>.part
    std::string journal;        // tmp.bin.<tag>.zurnal
    std::string journal_new;    // tmp.bin.<tag>.zurnal.new
};

resume_names resume_names_for_tag(std::string_view tag);

// The tag of a journal's name (tmp.bin.<tag>.zurnal).
std::optional<std::string_view> journal_tag(std::string_view name);

// Whether `name` is one of the temporaries above, of any tag: digits only.
bool is_run_temporary_name(std::string_view name);

// The tag of a complete marker's name (statistika_medzier.txt.<tag>.done).
std::optional<std::string_view> complete_marker_tag(std::string_view name);

// What follows a prime staging name of any tag at the start of `name`,
// when something does (tmp.bin.<tag>.part<suffix>).
std::optional<std::string_view> prime_staging_suffix(std::string_view name);

// Whether `text` is `prefix`, then one or more digits, then `suffix`.
bool is_numbered_name(std::string_view text, std::string_view prefix, std::string_view suffix);

}  // namespace prvosito
