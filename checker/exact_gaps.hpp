// The true gaps of a prime file: how often each difference between two
// consecutive values occurs, over the whole file, gap 1 (2 to 3) included.
//
// It is a function of the values alone, so any file with the same primes
// gives the same bytes, whichever share of the processor wrote it. One
// parallel pass (gap_runs.hpp) reads every value once; each run counts its
// own gaps (small ones in an array, rare large ones in a map) and the
// runs' counts are summed.
//
// The same histogram is read back from a statistics file in the text
// format of statistika_medzier.txt, so that both can be drawn.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "file_io.hpp"
#include "gap_runs.hpp"
#include "prime_file_check.hpp"
#include "result_format.hpp"

namespace prvosito {

// How often each difference between two consecutive values occurs.
struct exact_gaps {
    std::map<std::uint64_t, std::int64_t> counts;  // gap -> occurrences, only gaps that occur
    std::int64_t values = 0;                        // values in the prime file; 0 for a statistics file
};

using gap_fault = std::variant<empty_file, partial_value, not_ascending>;

using gap_result = std::variant<exact_gaps, gap_fault, run_failure>;

// The gaps of the prime file at `path`, counted by `runs` parallel runs.
gap_result count_gaps(const std::string& path, int runs);

// Whether the file at `path` is a statistics file: it starts with the whole
// header line, and its first three 8-byte values do not rise, as they must
// in a file of values (the third one's top byte is the line's next byte: a
// digit in a statistics file). A prime file starts with the value 2.
std::variant<bool, run_failure> is_gap_statistics_file(const std::string& path);

// The histogram of a statistics file; a file that does not keep the format
// (header, then "gap;count" lines with rising gaps below 2^64 and positive
// counts below 2^63) is refused with the number of the line that breaks it.
std::variant<exact_gaps, run_failure> read_gap_statistics(const std::string& path);

// The histogram in the statistics file's text format.
std::string gap_statistics_text(const exact_gaps& histogram);

// The number of gaps counted, in decimal. Exact whatever the counts: a
// statistics file may hold any count below 2^63 on each of its lines.
std::string total_gaps(const exact_gaps& histogram);

}  // namespace prvosito
