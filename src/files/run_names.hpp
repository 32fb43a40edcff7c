// Every name a run gives its files, made and recognised in this one unit.
//
// A run's temporaries carry its process id as their tag, so that two runs
// that ever shared a folder could not use one name:
//
//   tmp.bin.<tag>.part                 the new tmp.bin while it is written
//   statistika_medzier.txt.<tag>.part  the new statistics while they are written
//   statistika_medzier.txt.<tag>.done  both complete: the publication is under way
//   tmp.bin.<tag>.old                  the earlier tmp.bin's second name during it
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
