// One pass per piece. The flag `stop_requested` is raised only when a
// worker fails, here or in another process sharing the run: the run is
// lost then, so the others may stop early. Otherwise every piece is sieved
// to its end, also past the target, since the gap statistics count every
// prime up to the bound. With a journal, a piece hands on its progress
// every few segments (tunables.hpp), each time after writing out every
// value it has gathered, so that the record claims only written values
// and a continued piece starts at a segment's start with an empty buffer.
#include "worker.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <omp.h>

#include "kernel.hpp"
#include "placed_values.hpp"
#include "progress_line.hpp"
#include "tunables.hpp"

namespace prvosito {

static_assert(std::endian::native == std::endian::little,
              "the result holds little-endian values written straight from memory");

namespace {

// The most values that the kernel writes for one segment, with the few it
// may write beyond them.
constexpr auto MOST_PRIMES_PER_SEGMENT = static_cast<std::int64_t>(odd_prime_sieve::MOST_PRIMES + READOUT_SLACK);

class worker_pass {
public:
    worker_pass(sieve_shared& shared, int index, odd_range piece, progress_line* progress)
        : shared_(shared), index_(index), piece_(piece), progress_(progress), from_(piece.first)
    {
    }

    void run()
    {
        try {
            const auto k = static_cast<std::size_t>(index_);
            const piece_progress* const start = begun_record();
            placed_values values(start != nullptr ? start->next_index : shared_.placement.write_first(k),
                                 shared_.placement.write_end(k), shared_.sink.shape(), MOST_PRIMES_PER_SEGMENT);
            writer_ = shared_.sink.writer_for_piece();
            if (start != nullptr) {
                go_on_from(*start);
            } else if (index_ == 0) {
                values.append(2);  // the result begins with 2, which no slice sieves: piece 0 puts it first
            }
            if (from_ <= piece_.last) sieve_piece(values);
            write_out(values, true);
            if (!failure_) note(writer_->finish());
            if (values.last_written() != 0) last_value_ = values.last_written();
            if (!failure_ && !stopped()) hand_on_progress(values, piece_.last + 2, true);
        } catch (const std::bad_alloc&) {
            // An exception must not leave the parallel region; the run fails instead.
            fail(run_failure{"nepodarilo sa alokovat pamat pre usek " + std::to_string(index_)});
        }
    }

    void fold()
    {
        worker_outcome& outcome = shared_.outcomes[static_cast<std::size_t>(index_)];
        outcome.found = found_;
        outcome.last_value = last_value_;
        outcome.first_prime = first_prime_;
        outcome.last_prime = last_prime_;
        outcome.failure = std::move(failure_);
#pragma omp critical
        local_gaps_.add_to(shared_.gap_counts);
    }

private:
    void fail(run_failure&& failure)
    {
        if (!failure_) failure_ = std::move(failure);
        shared_.stop_requested.store(true, std::memory_order_relaxed);
        if (shared_.setup.peers != nullptr) shared_.setup.peers->tell_failure();
    }

    void note(std::optional<run_failure>&& failure)
    {
        if (failure) fail(std::move(*failure));
    }

    // Another process's failure stops this one's workers as its own would.
    void listen_to_peers() const
    {
        if (shared_.setup.peers != nullptr && shared_.setup.peers->heard_failure()) {
            shared_.stop_requested.store(true, std::memory_order_relaxed);
        }
    }

    bool stopped() const { return shared_.stop_requested.load(std::memory_order_relaxed); }

    // The record a continued run has of this piece, when it was begun.
    const piece_progress* begun_record() const
    {
        const run_resume* const resume = shared_.setup.resume;
        if (resume == nullptr) return nullptr;
        const piece_progress& record = resume->pieces[static_cast<std::size_t>(index_)];
        return record.started ? &record : nullptr;
    }

    void go_on_from(const piece_progress& start)
    {
        from_ = start.resume_from;
        found_ = start.found;
        last_value_ = start.last_value;
        first_prime_ = start.first_prime;
        last_prime_ = start.last_prime;
        local_gaps_.restore(start.gaps);
    }

    // Hands the journal what is done up to `resume_from`, every value
    // gathered being written; `previous` is the last prime so far.
    void hand_on_progress(placed_values& values, std::int64_t resume_from, bool done)
    {
        progress_journal* const journal = shared_.setup.journal;
        if (journal == nullptr) return;
        piece_progress record{true, done, resume_from, values.next_index(), found_, last_value_, first_prime_, last_prime_, {}};
        if (values.last_written() != 0) record.last_value = values.last_written();
        local_gaps_.add_to(record.gaps);
        note(journal->note(index_, record));
    }

    // Every few segments: everything gathered written out, then the record.
    void journal_after_segment(placed_values& values, std::int64_t next_low, std::int64_t previous,
                               std::int64_t before_piece)
    {
        if (shared_.setup.journal == nullptr || ++segments_since_note_ < JOURNAL_NOTE_SEGMENTS) return;
        segments_since_note_ = 0;
        if (next_low > piece_.last || failure_ || stopped()) return;
        write_out(values, true);
        if (failure_) return;
        if (previous != before_piece) last_prime_ = previous;
        hand_on_progress(values, next_low, false);
    }

    void sieve_piece(placed_values& values)
    {
        odd_prime_sieve sieve(shared_.base_primes, from_, piece_.last, shared_.setup.kernel);
        // The first prime's gap is taken from the odd number just below the
        // piece, which keeps the loop free of a test for the first prime;
        // that one gap is not a gap between primes and is taken back below.
        // A continued piece takes its next gap from its last prime so far.
        const std::int64_t before_piece = piece_.first - 2;
        std::int64_t previous = last_prime_ != 0 ? last_prime_ : before_piece;
        for (std::int64_t low = from_; low <= piece_.last && !stopped(); low += SEGMENT_SPAN) {
            const std::int64_t high = std::min(low + SEGMENT_SPAN - 1, piece_.last);
            std::int64_t* const segment_values = values.end();
            const bool first_primes = previous == before_piece;
            std::int64_t* const end = sieve.write_primes(low, high, segment_values, [&](const std::int64_t* run, const std::int64_t* run_end) {
                previous = local_gaps_.add(run, run_end, previous);
            });
            if (first_primes && end != segment_values) {
                local_gaps_.untake(*segment_values - before_piece);
                first_prime_ = *segment_values;
            }
            found_ += end - segment_values;
            values.grow_to(end);
            if (values.block_full()) write_out(values, false);
            journal_after_segment(values, low + SEGMENT_SPAN, previous, before_piece);
            if (progress_ != nullptr) progress_->after_segment(piece_, low);
            listen_to_peers();
        }
        if (previous != before_piece) last_prime_ = previous;
        if (progress_ != nullptr) progress_->after_piece(piece_);
    }

    // After a failure the values are only counted, no longer written.
    void write_out(placed_values& values, bool last) { note(values.write_out(failure_ ? nullptr : writer_.get(), last)); }

    sieve_shared& shared_;
    const int index_;
    const odd_range piece_;
    progress_line* const progress_;  // this thread's, if it keeps the line
    std::int64_t from_;              // the first number to sieve: the piece's, or where a continued one stopped
    std::int64_t segments_since_note_ = 0;
    std::unique_ptr<piece_writer> writer_;
    std::int64_t found_ = 0;
    std::int64_t last_value_ = 0;
    std::int64_t first_prime_ = 0;
    std::int64_t last_prime_ = 0;
    gap_tally local_gaps_;
    std::optional<run_failure> failure_;
};

void sieve_piece(sieve_shared& shared, int piece_index, odd_range piece, progress_line* progress)
{
    worker_pass pass(shared, piece_index, piece, progress);
    pass.run();
    pass.fold();
}

std::vector<int> pieces_to_sieve(const sieve_shared& shared)
{
    const auto pieces = static_cast<int>(shared.outcomes.size());
    const int end = shared.setup.share.end < 0 ? pieces : shared.setup.share.end;
    std::vector<int> left;
    for (int k = shared.setup.share.first; k < end; ++k) {
        const run_resume* const resume = shared.setup.resume;
        if (resume == nullptr || !resume->pieces[static_cast<std::size_t>(k)].done) left.push_back(k);
    }
    return left;
}

}  // namespace

void sieve_worker(sieve_shared& shared)
{
    const auto threads = static_cast<std::size_t>(omp_get_num_threads());
    const auto thread = static_cast<std::size_t>(omp_get_thread_num());
    const std::vector<int> left = pieces_to_sieve(shared);
    std::int64_t numbers = 0;
    for (std::size_t i = thread; i < left.size(); i += threads) {
        numbers += progress_line::numbers_of(shared.slicing.piece(left[i]));
    }
    progress_line progress(numbers);
    for (std::size_t i = thread; i < left.size(); i += threads) {
        const bool draws = thread == 0 && shared.setup.share.first == 0 && shared.setup.progress_line;
        sieve_piece(shared, left[i], shared.slicing.piece(left[i]), draws ? &progress : nullptr);
    }
}

void sieve_one_piece(sieve_shared& shared, int piece_index, odd_range piece)
{
    sieve_piece(shared, piece_index, piece, nullptr);
}

}  // namespace prvosito
