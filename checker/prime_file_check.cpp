// The check itself: the cheap length checks first, then one pass over the
// values in parallel runs, each block read once and compared with the cheap
// facts (order, parity, the bound of each place) and with the run's own
// plain sieve up to its earliest cheap fault. The runs share only the
// earliest fault found so far (so that runs beyond it stop early) and the
// progress count. Reading each value once is what lets a file that is not
// in the page cache be checked at the speed of one read from the disk.
#include "prime_file_check.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "file_runs.hpp"
#include "plain_sieve.hpp"
#include "prime_file.hpp"

namespace prvosito {

namespace {

// Counts the values checked and reports at most every half per cent, so a
// terminal's progress line is cheap however many threads feed it.
class progress_meter {
public:
    progress_meter(std::int64_t total, const progress_report& report)
        : total_(total), step_(std::max<std::int64_t>(1, total / 200)), report_(report)
    {
    }

    void add(std::int64_t checked)
    {
        const std::int64_t after = checked_.fetch_add(checked, std::memory_order_relaxed) + checked;
        if (!report_) return;
        // The add that completes the count waits for its turn: skipping it
        // while another thread reports an older count would leave the line
        // short of 100 % for good.
        std::unique_lock lock(mutex_, std::defer_lock);
        if (after == total_) {
            lock.lock();
        } else if (!lock.try_lock()) {
            return;
        }
        const std::int64_t now = checked_.load(std::memory_order_relaxed);
        if (now - last_reported_ < step_ && now != total_) return;
        last_reported_ = now;
        report_(now, total_);
    }

private:
    std::atomic<std::int64_t> checked_{0};
    std::int64_t total_;
    std::int64_t step_;
    const progress_report& report_;
    std::mutex mutex_;
    std::int64_t last_reported_ = 0;  // guarded by mutex_
};

// Index of the first value of `block` (which starts at 0-based `first`, after
// the value `before`) that breaks a cheap fact, or NO_FAULT: the first value
// is not 2, the values stop rising, an even value stands after the 2, or a
// value is past the upper bound of the prime in its place. The file's first
// wrong entry is at or before it. The bound is taken once per block, at its
// end: values rise, so a block whose values are all below the bound of its
// last index needs no other comparison.
std::int64_t first_cheap_fault(std::span<const std::int64_t> values, std::int64_t first, std::int64_t before)
{
    const std::int64_t bound = nth_prime_upper_bound(first + static_cast<std::int64_t>(values.size()));
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::int64_t value = values[k];
        const std::int64_t index = first + static_cast<std::int64_t>(k);
        const bool in_place = index == 0 ? value == 2 : value > before && (value & 1) == 1 && value < bound;
        if (!in_place) return index;
        before = value;
    }
    return NO_FAULT;
}

// What one run found. A `deferred` run started above EAGER_WALK_START_LIMIT
// and has not walked yet.
struct run_outcome {
    std::optional<wrong_value> fault;
    std::optional<run_failure> failure;
    bool deferred = false;
    bool walked_whole = false;  // every value of the run compared and found right
};

struct run_context {
    const prime_file& file;
    std::atomic<std::int64_t>& earliest_fault;  // 0-based index, NO_FAULT if none
    progress_meter& progress;
    std::int64_t eager_limit;  // the largest start walked from at once
};

// Compares the block's values, which start at 0-based `first`, with the
// walk; false at a mismatch, and where the walk reached its bound, which a
// run can only do when it started from a wrong value, i.e. when an earlier
// run holds a fault (the run is then not walked whole).
bool compare_block(std::span<const std::int64_t> values, std::int64_t first, prime_walker& walker,
                   run_outcome& outcome)
{
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::optional<std::int64_t> expected = walker.next();
        if (!expected) return false;
        if (values[k] != *expected) {
            outcome.fault = wrong_value{first + static_cast<std::int64_t>(k) + 1, values[k], *expected};
            return false;
        }
    }
    return true;
}

// A run as it goes: the value before its next block, and its walk (none
// while deferred).
struct run_state {
    std::int64_t previous;
    std::optional<prime_walker> walker;
    run_outcome outcome;
};

// Checks one block, which starts at 0-based `at`, against the cheap facts
// and the walk; false once the run has found what it can.
bool check_block(std::span<const std::int64_t> block, std::int64_t at, run_state& run, const run_context& context)
{
    const std::int64_t cheap = first_cheap_fault(block, at, run.previous);
    // The walk goes up to and including a cheap fault, where it finds the
    // first wrong entry at the latest; nothing after it is worth a sieve.
    const std::size_t walked = cheap == NO_FAULT ? block.size() : static_cast<std::size_t>(cheap - at) + 1;
    if (run.walker && !compare_block(block.first(walked), at, *run.walker, run.outcome)) {
        if (run.outcome.fault) lower_earliest_fault(context.earliest_fault, run.outcome.fault->index - 1);
        return false;
    }
    if (cheap != NO_FAULT) {
        lower_earliest_fault(context.earliest_fault, cheap);
        return false;
    }
    run.previous = block.back();
    context.progress.add(static_cast<std::int64_t>(block.size()));
    return true;
}

// Reads the run's values once, each block checked against the cheap facts
// and, unless the run is deferred, against its own plain sieve walked from
// the value stored just before the run.
run_outcome check_run(const run_context& context, run_span span)
{
    run_state run{0, std::nullopt, {}};  // nothing before the first value: the walk starts at 2
    if (span.first > 0) {
        if (auto failure = context.file.read(span.first - 1, std::span(&run.previous, 1))) {
            run.outcome.failure = std::move(failure);
            return run.outcome;
        }
    }
    run.outcome.deferred = run.previous > context.eager_limit;
    if (!run.outcome.deferred) run.walker.emplace(run.previous, nth_prime_upper_bound(span.end));
    bool whole = true;
    run.outcome.failure = read_run_blocks(context.file, span.first, span.end, context.earliest_fault,
                                          [&](std::span<const std::int64_t> block, std::int64_t at) {
                                              whole = check_block(block, at, run, context);
                                              return whole;
                                          });
    run.outcome.walked_whole = whole && !run.outcome.deferred && !run.outcome.failure &&
                               context.earliest_fault.load(std::memory_order_relaxed) >= span.end;
    return run.outcome;
}

// The runs of `spans` in parallel, each in its own thread.
std::vector<run_outcome> check_runs(const run_context& context, const std::vector<run_span>& spans)
{
    std::vector<run_outcome> outcomes(spans.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(static_cast<int>(spans.size()))
    for (std::size_t r = 0; r < spans.size(); ++r) {
        outcomes[r] = guarded_run<run_outcome>(context.file, "kontrolu", [&] { return check_run(context, spans[r]); });
    }
    return outcomes;
}

// The deferred runs that may still hold the first wrong entry, walked now
// up to the earliest fault found: their spans and places among `outcomes`.
void walk_deferred_runs(const run_context& context, const std::vector<run_span>& spans,
                        std::vector<run_outcome>& outcomes)
{
    std::vector<run_span> stretches;
    std::vector<std::size_t> places;
    const std::int64_t earliest = context.earliest_fault.load();
    for (std::size_t r = 0; r < spans.size(); ++r) {
        if (!outcomes[r].deferred || outcomes[r].failure || spans[r].first > earliest) continue;
        const std::int64_t end = earliest == NO_FAULT ? spans[r].end : std::min(spans[r].end, earliest + 1);
        stretches.push_back(run_span{spans[r].first, end});
        places.push_back(r);
    }
    if (stretches.empty()) return;
    // The progress line has shown the pass, which read every value; this walk is not on it.
    const progress_report unreported;
    progress_meter silent(0, unreported);
    const run_context walk_all{context.file, context.earliest_fault, silent, prime_walker::MAX_LIMIT};
    std::vector<run_outcome> walked = check_runs(walk_all, stretches);
    for (std::size_t k = 0; k < places.size(); ++k) {
        // A stretch cut at the earliest fault covers what is left to check of its run.
        walked[k].walked_whole = walked[k].walked_whole && stretches[k].end == spans[places[k]].end;
        outcomes[places[k]] = std::move(walked[k]);
    }
}

// A fault in the lowest place wins; a read failure makes the whole file
// unreadable, since nothing can be said about the part not read.
check_verdict combine_runs(const std::vector<run_outcome>& outcomes, const prime_file& file)
{
    std::optional<wrong_value> first_fault;
    bool whole = true;
    for (const run_outcome& outcome : outcomes) {
        if (outcome.failure) return *outcome.failure;
        if (outcome.fault && (!first_fault || outcome.fault->index < first_fault->index)) first_fault = outcome.fault;
        whole = whole && outcome.walked_whole;
    }
    if (first_fault) return file_fault{*first_fault};
    // Unreachable by the argument at the top of the header; checked anyway,
    // because a wrong "valid" is the one answer the checker must never give.
    if (!whole) return run_failure{"kontrola suboru " + file.path() + " sa nedokoncila."};
    std::int64_t last = 0;
    if (auto failure = file.read(file.count() - 1, std::span(&last, 1))) return *failure;
    return valid_prime_file{file.count(), last};
}

// The one pass over the whole file, then the walk of any deferred run.
check_verdict check_values(const prime_file& file, int runs, const progress_report& progress,
                           std::int64_t eager_walk_limit)
{
    const int run_count = static_cast<int>(std::clamp<std::int64_t>(runs, 1, file.count()));
    std::vector<run_span> spans;
    for (int r = 0; r < run_count; ++r) spans.push_back(split_into_runs(file.count(), run_count, r));
    std::atomic<std::int64_t> earliest_fault{NO_FAULT};
    progress_meter meter(file.count(), progress);
    const run_context context{file, earliest_fault, meter, eager_walk_limit};
    std::vector<run_outcome> outcomes = check_runs(context, spans);
    walk_deferred_runs(context, spans, outcomes);
    return combine_runs(outcomes, file);
}

}  // namespace

run_span split_into_runs(std::int64_t count, int runs, int run)
{
    const std::int64_t share = count / runs;
    const std::int64_t extra = count % runs;  // the first `extra` runs take one value more
    const auto start = [&](std::int64_t r) { return r * share + std::min(r, extra); };
    return run_span{start(run), start(run + 1)};
}

std::int64_t nth_prime_upper_bound(std::int64_t n)
{
    if (n < 6) return 13;
    const auto x = static_cast<long double>(n);
    const long double bound = x * (std::log(x) + std::log(std::log(x))) + 16.0L;
    if (bound >= static_cast<long double>(prime_walker::MAX_LIMIT)) return prime_walker::MAX_LIMIT;
    return static_cast<std::int64_t>(bound);
}

check_verdict check_prime_file(const std::string& path, int runs, const progress_report& progress,
                               std::int64_t eager_walk_limit)
{
    std::variant<prime_file, run_failure> opened = prime_file::open(path);
    if (auto* failure = std::get_if<run_failure>(&opened)) return *failure;
    const prime_file& file = std::get<prime_file>(opened);
    if (file.size_bytes() == 0) return file_fault{empty_file{}};
    if (file.size_bytes() % VALUE_BYTES != 0) return file_fault{partial_value{file.size_bytes(), file.count() + 1}};
    try {
        return check_values(file, runs, progress, eager_walk_limit);
    } catch (const std::bad_alloc&) {
        return out_of_memory("kontrolu", file.path());
    }
}

}  // namespace prvosito
