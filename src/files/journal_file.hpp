// The journal of a run as the files room keeps it: a list of 64-bit words,
// which the run's own layer gives their meaning, saved so that a kill or a
// power cut at any moment leaves either the previous journal or the new
// one, whole, and read back so that a damaged or cut one is refused
// rather than trusted.
//
// A journal is written as its next version (tmp.bin.<tag>.zurnal.new),
// synced when the run is durable, and renamed over the journal: a rename
// replaces a name in one step. Its bytes are a magic, the number of words,
// the words (little-endian) and an FNV-1a checksum of everything before
// it, so that truncation and damage both show.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "run_failure.hpp"
#include "run_names.hpp"

namespace prvosito {

// Saves `words` as the journal of `names`; `durable`: the journal's data
// and its name are on the disk before this returns (the folder synced).
std::optional<run_failure> save_journal(const resume_names& names, std::span<const std::int64_t> words, bool durable);

// The words of the journal at `path`, or why they cannot be trusted: it
// cannot be read, is cut short or too long, is no journal, or its checksum
// does not match.
struct journal_reading {
    std::vector<std::int64_t> words;
    std::optional<run_failure> failure;
};
journal_reading read_journal(const std::string& path);

// The size of the regular file at `path`, or the errno why there is none
// (EINVAL for a name that is no regular file).
struct file_size_reading {
    std::int64_t bytes = 0;
    int error = 0;
};
file_size_reading regular_file_size(const std::string& path);

// The resumable pairs in the current folder: the tags of the journals
// beside a staging tmp.bin of the same tag, both regular files, whose
// publication is not under way (no complete marker), in ascending order;
// or a failure when the folder or a name cannot be read,
// so that no pair is ever taken for a leftover because a call failed.
struct resumable_tags {
    std::vector<std::string> tags;
    std::vector<std::string> unsure;  // tags whose names the system could not show: kept too
    std::optional<run_failure> failure;
};
resumable_tags resumable_tags_in_current_folder();

// Removes a resumable pair, the journal first, so that no moment leaves a
// journal without its staging file; the bytes they held are said by the
// caller, which read their sizes before.
std::optional<run_failure> remove_resumable_pair(const resume_names& names);

}  // namespace prvosito
