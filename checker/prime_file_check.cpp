// The check itself: the cheap length checks first, then a pass of cheap facts
// over every value (order, parity, the bound of each place), and only then
// every value up to the earliest cheap fault against the plain sieve. Both
// passes run in parallel runs that share only the earliest fault found so
// far (so that runs beyond it stop early) and the progress count.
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

// The earliest place where a cheap fact fails: the values stop rising, an
// even value stands after the 2, the first value is not 2, or a value is
// past the upper bound of the prime in its place. The file's first wrong
// entry is at or before it. Only values before it are worth the sieve: they
// rise and stay below the bound of their index, so a walk over them costs
// what the file really holds, never what its apparent size allows.
struct cheap_outcome {
    std::int64_t fault = NO_FAULT;  // 0-based index
    std::optional<run_failure> failure;
};

// Index of the first value of `block` (which starts at 0-based `first`, after
// the value `before`) that breaks a cheap fact, or NO_FAULT. The bound is
// taken once per block, at its end: values rise, so a block whose values are
// all below the bound of its last index needs no other comparison.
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

cheap_outcome scan_run(const prime_file& file, run_span span, std::atomic<std::int64_t>& earliest,
                       progress_meter& progress)
{
    cheap_outcome outcome;
    std::int64_t before = 0;
    if (span.first > 0) outcome.failure = file.read(span.first - 1, std::span(&before, 1));
    if (outcome.failure) return outcome;
    outcome.failure =
        read_run_blocks(file, span.first, span.end, earliest, [&](std::span<const std::int64_t> block, std::int64_t at) {
            outcome.fault = first_cheap_fault(block, at, before);
            if (outcome.fault != NO_FAULT) return false;
            before = block.back();
            progress.add(static_cast<std::int64_t>(block.size()));
            return true;
        });
    if (outcome.fault != NO_FAULT) lower_earliest_fault(earliest, outcome.fault);
    return outcome;
}

// What one run of the walk found. `gave_up` means its walk reached the
// bound, which a run can only do when it started from a wrong value, i.e.
// when an earlier run holds a fault.
struct run_outcome {
    std::optional<wrong_value> fault;
    std::optional<run_failure> failure;
    bool gave_up = false;
};

struct run_context {
    const prime_file& file;
    std::int64_t walk_limit;
    std::atomic<std::int64_t>& earliest_fault;  // 0-based index, NO_FAULT if none
    progress_meter& progress;
};

// Compares the block's values, which start at 0-based `first`, with the walk.
bool compare_block(std::span<const std::int64_t> values, std::int64_t first, prime_walker& walker,
                   run_outcome& outcome)
{
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::optional<std::int64_t> expected = walker.next();
        if (!expected) {
            outcome.gave_up = true;
            return false;
        }
        if (values[k] != *expected) {
            outcome.fault = wrong_value{first + static_cast<std::int64_t>(k) + 1, values[k], *expected};
            return false;
        }
    }
    return true;
}

run_outcome walk_run(const run_context& context, run_span span)
{
    run_outcome outcome;
    std::int64_t stored_before = 0;  // nothing before the first value: the walk starts at 2
    if (span.first > 0) {
        if (auto failure = context.file.read(span.first - 1, std::span(&stored_before, 1))) {
            outcome.failure = std::move(failure);
            return outcome;
        }
    }
    prime_walker walker(stored_before, context.walk_limit);
    outcome.failure = read_run_blocks(context.file, span.first, span.end, context.earliest_fault,
                                      [&](std::span<const std::int64_t> block, std::int64_t at) {
                                          if (!compare_block(block, at, walker, outcome)) return false;
                                          context.progress.add(static_cast<std::int64_t>(block.size()));
                                          return true;
                                      });
    if (outcome.fault) lower_earliest_fault(context.earliest_fault, outcome.fault->index - 1);
    return outcome;
}

// The cheap pass over the whole file: its earliest cheap fault, or NO_FAULT.
std::variant<std::int64_t, run_failure> find_earliest_cheap_fault(const prime_file& file, int run_count,
                                                                   const progress_report& progress)
{
    std::atomic<std::int64_t> earliest{NO_FAULT};
    progress_meter meter(file.count(), progress);
    std::vector<cheap_outcome> outcomes(static_cast<std::size_t>(run_count));
#pragma omp parallel for schedule(dynamic, 1) num_threads(run_count)
    for (int r = 0; r < run_count; ++r) {
        outcomes[static_cast<std::size_t>(r)] = guarded_run<cheap_outcome>(
            file, "kontrolu", [&] { return scan_run(file, split_into_runs(file.count(), run_count, r), earliest, meter); });
    }
    for (const cheap_outcome& outcome : outcomes) {
        if (outcome.failure) return *outcome.failure;
    }
    return earliest.load();
}

// A fault in the lowest place wins; a read failure makes the whole file
// unreadable, since nothing can be said about the part not read.
check_verdict combine_runs(const std::vector<run_outcome>& outcomes, const prime_file& file, std::int64_t walked)
{
    std::optional<wrong_value> first_fault;
    bool gave_up = false;
    for (const run_outcome& outcome : outcomes) {
        if (outcome.failure) return *outcome.failure;
        if (outcome.fault && (!first_fault || outcome.fault->index < first_fault->index)) first_fault = outcome.fault;
        gave_up = gave_up || outcome.gave_up;
    }
    if (first_fault) return file_fault{*first_fault};
    // Unreachable by the argument at the top of the header; checked anyway,
    // because a wrong "valid" is the one answer the checker must never give.
    if (gave_up || walked < file.count()) return run_failure{"kontrola suboru " + file.path() + " sa nedokoncila."};
    std::int64_t last = 0;
    if (auto failure = file.read(file.count() - 1, std::span(&last, 1))) return *failure;
    return valid_prime_file{file.count(), last};
}

// Walks the values [0, walked) against the plain sieve.
check_verdict walk_prefix(const prime_file& file, std::int64_t walked, int runs, const progress_report& progress)
{
    const int run_count = static_cast<int>(std::clamp<std::int64_t>(runs, 1, walked));
    std::atomic<std::int64_t> earliest_fault{NO_FAULT};
    progress_meter meter(walked, progress);
    const run_context context{file, nth_prime_upper_bound(walked), earliest_fault, meter};
    std::vector<run_outcome> outcomes(static_cast<std::size_t>(run_count));
#pragma omp parallel for schedule(dynamic, 1) num_threads(run_count)
    for (int r = 0; r < run_count; ++r) {
        outcomes[static_cast<std::size_t>(r)] = guarded_run<run_outcome>(
            file, "kontrolu", [&] { return walk_run(context, split_into_runs(walked, run_count, r)); });
    }
    return combine_runs(outcomes, file, walked);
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

check_verdict check_prime_file(const std::string& path, int runs, const progress_report& progress)
{
    std::variant<prime_file, run_failure> opened = prime_file::open(path);
    if (auto* failure = std::get_if<run_failure>(&opened)) return *failure;
    const prime_file& file = std::get<prime_file>(opened);
    if (file.size_bytes() == 0) return file_fault{empty_file{}};
    if (file.size_bytes() % VALUE_BYTES != 0) return file_fault{partial_value{file.size_bytes(), file.count() + 1}};
    try {
        const int run_count = static_cast<int>(std::clamp<std::int64_t>(runs, 1, file.count()));
        // The progress line shows the cheap pass as its first half, the walk as its second.
        const progress_report cheap_progress =
            progress ? progress_report([&](std::int64_t done, std::int64_t total) { progress(done, 2 * total); })
                     : progress_report{};
        const std::variant<std::int64_t, run_failure> cheap = find_earliest_cheap_fault(file, run_count, cheap_progress);
        if (const auto* failure = std::get_if<run_failure>(&cheap)) return *failure;
        const std::int64_t cheap_fault = std::get<std::int64_t>(cheap);
        // The walk goes up to and including the cheap fault, where it finds
        // the first wrong entry at the latest.
        const std::int64_t walked = cheap_fault == NO_FAULT ? file.count() : cheap_fault + 1;
        const progress_report walk_progress =
            progress ? progress_report([&](std::int64_t done, std::int64_t total) { progress(total + done, 2 * total); })
                     : progress_report{};
        return walk_prefix(file, walked, runs, walk_progress);
    } catch (const std::bad_alloc&) {
        return out_of_memory("kontrolu", file.path());
    }
}

}  // namespace prvosito
