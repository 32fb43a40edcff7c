// A journal's bytes as the tests read and change them, from the layout
// the program writes (literal here, as the tests keep every format's
// bytes): a frame of an 8-byte magic and a word count, then a header of
// seven words (the piece count last), then per piece its flags (1 begun,
// 2 done), six numbers (the first the number it resumes from) and its gap
// pairs, and last an FNV-1a checksum of every byte before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace prvosito_test {

struct journal_record {
    bool begun = false;
    bool done = false;
    std::size_t resume_word = 0;  // where the number it resumes from is, in words
};

// The records of the journal's pieces (fewer when it is cut short).
inline std::vector<journal_record> journal_records(const std::string& bytes)
{
    constexpr std::size_t frame = 2, header = 7;
    std::vector<journal_record> records;
    if (bytes.size() < 8 * (frame + header + 1)) return records;
    const std::int64_t pieces = decode_int64_le_at(bytes, frame + header - 1);
    std::size_t at = frame + header;
    for (std::int64_t k = 0; k < pieces && 8 * (at + 8) <= bytes.size(); ++k) {
        const std::int64_t flags = decode_int64_le_at(bytes, at);
        records.push_back({(flags & 1) != 0, (flags & 2) != 0, at + 1});
        at += 8 + 2 * static_cast<std::size_t>(decode_int64_le_at(bytes, at + 7));
    }
    return records;
}

// The journal with record `piece` begun and the number it resumes from
// moved by `by`, and its checksum made anew, so that only its meaning is
// wrong.
inline std::string with_resume_moved(std::string bytes, std::size_t piece, std::int64_t by)
{
    const std::size_t at = journal_records(bytes).at(piece).resume_word;
    bytes.replace(8 * (at - 1), 8, encode_int64_le({1}));
    bytes.replace(8 * at, 8, encode_int64_le({decode_int64_le_at(bytes, at) + by}));
    std::uint64_t hash = 14695981039346656037ULL;
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 1099511628211ULL;
    }
    bytes.replace(bytes.size() - 8, 8, encode_int64_le({static_cast<std::int64_t>(hash)}));
    return bytes;
}

}  // namespace prvosito_test
