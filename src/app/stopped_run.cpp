// The layout is a header of words and then one group per piece, its gap
// counts as pairs of a gap and its count (a piece has a few hundred
// distinct gaps, against 1500 bins), so that a journal of a run with
// thousands of pieces stays small enough to save often.
#include "stopped_run.hpp"

#include <algorithm>

#include "bound.hpp"
#include "command_line.hpp"
#include "kernel.hpp"
#include "run_names.hpp"

namespace prvosito {

namespace {

// Raised whenever the layout changes.
constexpr std::int64_t JOURNAL_FORMAT = 1;
// In order: the format, the build, the target, the share, the slices, the pieces per slice and the
// number of piece records.
constexpr std::size_t HEADER_WORDS = 7;
// The flags, six numbers and the count of gap pairs, so a piece with n distinct gaps takes 8 + 2n
// words.
constexpr std::size_t PIECE_WORDS = 8;  // before its gap pairs
// With the limit below it keeps the number of pieces at 2^30 or less, so that a piece's index fits
// an int.
constexpr int MOST_SLICES = 1 << 20;
constexpr int MOST_PIECES_PER_SLICE = 1 << 10;

// The build a journal comes from: its version, since another version may
// bound and slice a run otherwise.
std::int64_t build_word()
{
    // FNV-1a over the version line, which turns a text of any length into one word that can be
    // compared.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : version_line("prvosito")) {
        // Through unsigned char, since a negative char would be sign-extended and change the high
        // bits of the hash too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    // Dropping the lowest bit leaves 63 bits, so the word is never negative as a signed number.
    return static_cast<std::int64_t>(hash >> 1);
}

}  // namespace

void append_piece_words(std::vector<std::int64_t>& words, const piece_progress& piece)
{
    // The flags word is 0 for a piece not begun, 1 for one begun and 3 for one begun and done.
    words.insert(words.end(), {std::int64_t{piece.started} | std::int64_t{piece.done} << 1, piece.resume_from,
                               piece.next_index, piece.found, piece.last_value, piece.first_prime, piece.last_prime});
    // An index and not a reference, because the pushes below may move the vector's storage. Counts
    // of 5 at gap index 2 and 3 at index 6 give the words 2, 2, 5, 6, 3.
    const std::size_t count_at = words.size();
    words.push_back(0);
    for (std::size_t gap = 0; gap < piece.gaps.size(); ++gap) {
        if (piece.gaps[gap] == 0) continue;
        words.push_back(static_cast<std::int64_t>(gap));
        words.push_back(piece.gaps[gap]);
        ++words[count_at];
    }
}

// Expects `at` no larger than the size, as the unsigned subtraction would wrap otherwise, and a
// fresh `piece`, as only the bins listed in the words are written. After false, both may be partly
// changed.
bool read_piece_words(const std::vector<std::int64_t>& words, std::size_t& at, piece_progress& piece)
{
    if (words.size() - at < PIECE_WORDS) return false;
    const std::int64_t flags = words[at];
    // 2 would be a piece done but never begun.
    if (flags < 0 || flags > 3 || flags == 2) return false;
    piece.started = (flags & 1) != 0;
    piece.done = (flags & 2) != 0;
    piece.resume_from = words[at + 1];
    piece.next_index = words[at + 2];
    piece.found = words[at + 3];
    piece.last_value = words[at + 4];
    piece.first_prime = words[at + 5];
    piece.last_prime = words[at + 6];
    const std::int64_t pairs = words[at + 7];
    at += PIECE_WORDS;
    // The sign is tested before the cast, and the words left are halved rather than `pairs`
    // doubled: with 5 words left at most 2 pairs are accepted, so the loop below cannot read past
    // the end.
    if (pairs < 0 || pairs > GAP_BINS || static_cast<std::size_t>(pairs) > (words.size() - at) / 2) return false;
    for (std::int64_t i = 0; i < pairs; ++i, at += 2) {
        const std::int64_t gap = words[at];
        if (gap < 0 || gap >= GAP_BINS || words[at + 1] < 0) return false;
        piece.gaps[static_cast<std::size_t>(gap)] = words[at + 1];
    }
    return piece.found >= 0 && piece.next_index >= 0;
}

namespace {

run_failure untrusted(const std::string& path, const std::string& why)
{
    return run_failure{"zurnal " + path + " " + why};
}

// Indexes the words directly, so the caller must have checked that there are HEADER_WORDS of them.
// The ranges also make the later casts to int lossless.
bool header_fits(const std::vector<std::int64_t>& w)
{
    // The factors are bounded before they are multiplied, so the product cannot overflow; 8 slices
    // of 4 pieces must come with a piece count of 32.
    return w[2] >= 1 && w[2] <= MAX_TARGET_COUNT && w[3] >= 1 && w[3] <= 100 && w[4] >= 1 && w[4] <= MOST_SLICES &&
           w[5] >= 1 && w[5] <= MOST_PIECES_PER_SLICE && w[6] == w[4] * w[5];
}

}  // namespace

std::int64_t stopped_run::primes_done() const
{
    std::int64_t done = 0;
    for (const piece_progress& piece : resume.pieces) done += piece.found;
    // The slices hold odd numbers only, so no piece finds the 2; it is counted once the first
    // piece has begun.
    if (!resume.pieces.empty() && resume.pieces[0].started) ++done;  // the 2
    // The search bound may hold more primes than the target, so the sum can pass it.
    return std::min(done, job.target_count);
}

// header_fits and stopped_run_from_words read these words by position, so a change of order here
// must be made there too. The tag and the search bound are not among them.
std::vector<std::int64_t> journal_words(const stopped_run& run)
{
    std::vector<std::int64_t> words{JOURNAL_FORMAT,
                                    build_word(),
                                    run.job.target_count,
                                    run.job.cpu_percent,
                                    run.slicing.slice_count,
                                    run.slicing.pieces_per_slice,
                                    static_cast<std::int64_t>(run.resume.pieces.size())};
    for (const piece_progress& piece : run.resume.pieces) append_piece_words(words, piece);
    return words;
}

// The format is checked first, since it decides what the other words mean, and the header before
// its piece count sizes the records. The run comes back with an empty tag, because the words carry
// none.
stopped_run_reading stopped_run_from_words(const std::vector<std::int64_t>& words, const std::string& journal_path)
{
    if (words.size() < HEADER_WORDS || words[0] != JOURNAL_FORMAT) {
        return {std::nullopt, untrusted(journal_path, "je v inom formate, nez ktory tento program cita")};
    }
    if (words[1] != build_word()) return {std::nullopt, untrusted(journal_path, "je z inej verzie programu")};
    if (!header_fits(words)) return {std::nullopt, untrusted(journal_path, "ma nezmyselnu hlavicku")};
    stopped_run run;
    run.job = {words[2], static_cast<int>(words[3])};
    // The bound is computed again from the target, which gives the stopped run's bound only
    // because the build was found to be the same.
    run.slicing = {estimate_search_bound(run.job.target_count), static_cast<int>(words[4]), static_cast<int>(words[5])};
    run.resume.pieces.resize(static_cast<std::size_t>(words[6]));
    std::size_t at = HEADER_WORDS;
    for (piece_progress& piece : run.resume.pieces) {
        if (!read_piece_words(words, at, piece)) return {std::nullopt, untrusted(journal_path, "ma nezmyselny zaznam useku")};
    }
    // The records must use up the words exactly; any left over mean that the counts and the
    // contents disagree.
    if (at != words.size()) return {std::nullopt, untrusted(journal_path, "ma nezmyselny zaznam useku")};
    return {std::move(run), std::nullopt};
}

namespace {

std::optional<run_failure> check_records_fit(const stopped_run& run, const result_placement& placement,
                                             const std::string& journal_path)
{
    // Pieces not begun have no position to check, and finished ones are not resumed, so both are
    // passed over. `placement` needs an entry for each piece.
    for (std::size_t k = 0; k < run.resume.pieces.size(); ++k) {
        const piece_progress& record = run.resume.pieces[k];
        if (!record.started || record.done) continue;
        const odd_range piece = run.slicing.piece(static_cast<int>(k));
        // A piece resumes a whole number of segments after its first number, and at least one:
        // from 3 that is 3 + SEGMENT_SPAN or 3 + 2 * SEGMENT_SPAN, but not 3 itself. The next
        // index may equal the end index, when the piece's places are full.
        const bool inside = record.resume_from > piece.first && record.resume_from <= piece.last &&
                            (record.resume_from - piece.first) % SEGMENT_SPAN == 0 &&
                            record.next_index >= placement.write_first(k) &&
                            record.next_index <= placement.pieces[k].end_index;
        if (!inside) return untrusted(journal_path, "nesedi s rozdelenim behu (usek " + std::to_string(k) + ")");
    }
    return std::nullopt;
}

// The records of a fresh run's pieces: none begun.
run_resume fresh_records(int piece_count)
{
    return run_resume{std::vector<piece_progress>(static_cast<std::size_t>(piece_count))};
}

}  // namespace

journalled_run run_for_journal(const run_job& job, const run_slicing& slicing, const result_placement& placement,
                               const stopped_run* continued)
{
    if (continued != nullptr) {
        // On this path `job` and `slicing` are not used, and the tag must already be set, since
        // the journal's name in a failure is made from it. The run is returned even with a
        // failure, so the caller has to look at `failure` first.
        return {*continued, check_records_fit(*continued, placement, resume_names_for_tag(continued->tag).journal)};
    }
    return {stopped_run{"", job, slicing, fresh_records(slicing.piece_count())}, std::nullopt};
}

}  // namespace prvosito
