// Published facts about the gaps between the first primes, for the tests of
// the gap tables: the maximal gaps and where they start (OEIS A005250, the
// gaps; A002386, their primes; A005669, the primes' indices, which
// primecount's pi(p) confirms), and the first occurrence of each gap up to
// 98 (A000230, indexed the same way). The merits and ratios were computed
// apart from the program, in 40-digit decimal arithmetic, and rounded to
// the 6 decimals that prvosito-kontrola prints; no value is near a rounding
// border there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace published_gaps {

// A maximal gap g starting at the prime p of index `index` (from 1), with
// its merit g / ln p and its Cramer-Shanks-Granville ratio g / ln^2 p.
struct maximal_gap {
    std::int64_t gap;
    std::int64_t prime;
    std::int64_t index;
    const char* merit;
    const char* ratio;
};

// The maximal gaps whose upper prime is among the first 10^7 primes (the
// 10^7th is 179424673; the next maximal gap, 234 at 189695659, lies past
// it). The first 18 lie among the first 10^5 primes (the 10^5th is
// 1299709; the next, 118 at 1349533, lies past it).
inline const std::vector<maximal_gap> maximal_gaps_of_first_10e7 = {
    {1, 2, 1, "1.442695", "2.081369"},
    {2, 3, 2, "1.820478", "1.657071"},
    {4, 7, 4, "2.055593", "1.056366"},
    {6, 23, 9, "1.913574", "0.610294"},
    {8, 89, 24, "1.782278", "0.397065"},
    {14, 113, 30, "2.961466", "0.626449"},
    {18, 523, 99, "2.875592", "0.459390"},
    {20, 887, 154, "2.946443", "0.434076"},
    {22, 1129, 189, "3.129851", "0.445271"},
    {34, 1327, 217, "4.728345", "0.657566"},
    {36, 9551, 1183, "3.928244", "0.428642"},
    {44, 15683, 1831, "4.554709", "0.471486"},
    {52, 19609, 2225, "5.261164", "0.532305"},
    {72, 31397, 3385, "6.953520", "0.671548"},
    {86, 155921, 14357, "7.192377", "0.601515"},
    {96, 360653, 30802, "7.502537", "0.586334"},
    {112, 370261, 31545, "8.735012", "0.681254"},
    {114, 492113, 40933, "8.697998", "0.663642"},
    {118, 1349533, 103520, "8.359741", "0.592248"},
    {132, 1357201, 104071, "9.347823", "0.661983"},
    {148, 2010733, 149689, "10.197044", "0.702566"},
    {154, 4652353, 325852, "10.030689", "0.653342"},
    {180, 17051707, 1094421, "10.809668", "0.649161"},
    {210, 20831323, 1319945, "12.461452", "0.739466"},
    {220, 47326693, 2850174, "12.448660", "0.704405"},
    {222, 122164747, 6957876, "11.922100", "0.640254"},
};
inline constexpr std::size_t MAXIMAL_GAPS_OF_FIRST_10E5 = 18;

// The first prime p (of index `index`) followed by a gap of `gap`.
struct first_gap {
    std::int64_t gap;
    std::int64_t prime;
    std::int64_t index;
};

// Gaps 1, 2, 4, ..., 98: all start below 1100977 + 94, inside the first
// 10^5 primes.
inline const std::vector<first_gap> first_gaps_up_to_98 = {
    {1, 2, 1},
    {2, 3, 2},
    {4, 7, 4},
    {6, 23, 9},
    {8, 89, 24},
    {10, 139, 34},
    {12, 199, 46},
    {14, 113, 30},
    {16, 1831, 282},
    {18, 523, 99},
    {20, 887, 154},
    {22, 1129, 189},
    {24, 1669, 263},
    {26, 2477, 367},
    {28, 2971, 429},
    {30, 4297, 590},
    {32, 5591, 738},
    {34, 1327, 217},
    {36, 9551, 1183},
    {38, 30593, 3302},
    {40, 19333, 2191},
    {42, 16141, 1879},
    {44, 15683, 1831},
    {46, 81463, 7970},
    {48, 28229, 3077},
    {50, 31907, 3427},
    {52, 19609, 2225},
    {54, 35617, 3793},
    {56, 82073, 8028},
    {58, 44293, 4612},
    {60, 43331, 4522},
    {62, 34061, 3644},
    {64, 89689, 8688},
    {66, 162143, 14862},
    {68, 134513, 12542},
    {70, 173359, 15783},
    {72, 31397, 3385},
    {74, 404597, 34202},
    {76, 212701, 19026},
    {78, 188029, 17006},
    {80, 542603, 44773},
    {82, 265621, 23283},
    {84, 461717, 38590},
    {86, 155921, 14357},
    {88, 544279, 44903},
    {90, 404851, 34215},
    {92, 927869, 73321},
    {94, 1100977, 85787},
    {96, 360653, 30802},
    {98, 604073, 49414},
};

// A maximal gap far past any file a test writes: 1132 at 1693182318746371,
// the largest ratio known below 2^64, published with merit 32.2825 and
// ratio 0.9206 (here to 6 decimals, computed as above); its index is the
// test's.
inline const maximal_gap gap_1132 = {1132, 1693182318746371, 0, "32.282548", "0.920639"};

// The line of --rekordy for a maximal gap, at the index given.
inline std::string maximal_gap_line(const maximal_gap& row, std::int64_t index)
{
    return std::to_string(row.gap) + ";" + std::to_string(row.prime) + ";" + std::to_string(index) + ";" + row.merit +
           ";" + row.ratio + "\n";
}

inline std::string first_gap_line(const first_gap& row)
{
    return std::to_string(row.gap) + ";" + std::to_string(row.prime) + ";" + std::to_string(row.index) + "\n";
}

}  // namespace published_gaps
