// One parallel pass over the gaps of a prime file, for every job that needs
// all of them: the exact counts (--medzery) and the tables of first
// occurrences and maximal gaps (--prve-vyskyty, --rekordy).
//
// The file is split into contiguous runs, one per thread, each read in
// blocks. A run reads the value just before its part, so the gap across
// every border is seen once, by the run that holds its upper value, and a
// gap is found the same way whatever the split. Each run hands its gaps,
// in file order, to findings of its own; the caller combines the runs'
// findings in file order, which is what makes the result the same bytes
// for any number of threads. The pass checks only that the values rise,
// which is what makes a gap a gap; whether they are the primes is the
// check's job.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "file_runs.hpp"
#include "prime_file.hpp"
#include "prime_file_check.hpp"

namespace prvosito {

// Findings keep the gaps below this in an array, the rest in a map: the
// largest gap between primes below 2^64 is 1550, so a prime file never
// needs the map.
inline constexpr std::uint64_t ARRAY_GAPS = 2048;

// A value that is not above the one before it (1-based index).
struct not_ascending {
    std::int64_t index;
    std::int64_t found;
    std::int64_t before;
};

// Each run's findings in file order, or the earliest value that does not
// rise, or a failure to read.
template <class findings>
using gap_walk = std::variant<std::vector<findings>, not_ascending, run_failure>;

namespace gap_runs_detail {

template <class findings>
struct run_state {
    findings found;
    std::optional<not_ascending> fault;
    std::optional<run_failure> failure;
};

// Hands the gaps of `block`, whose first value follows `before`, to the
// run's findings; false at the first value that does not rise.
template <class findings>
bool walk_block(std::span<const std::int64_t> block, std::int64_t first, std::int64_t& before, bool has_before,
                run_state<findings>& run)
{
    for (std::size_t k = 0; k < block.size(); ++k) {
        const std::int64_t value = block[k];
        const std::int64_t index = first + static_cast<std::int64_t>(k);  // 1-based, of `before`
        if (has_before || k > 0) {
            if (value <= before) {
                run.fault = not_ascending{index + 1, value, before};
                return false;
            }
            // The difference of two int64 values in order always fits in 64 unsigned bits.
            run.found.note(static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(before), index, before);
        }
        before = value;
    }
    return true;
}

template <class findings>
run_state<findings> walk_run(const prime_file& file, run_span span, std::atomic<std::int64_t>& earliest)
{
    run_state<findings> run;
    std::int64_t before = 0;
    const bool has_before = span.first > 0;
    if (has_before) run.failure = file.read(span.first - 1, std::span(&before, 1));
    if (run.failure) return run;
    // Past an earlier fault the file is refused anyway.
    run.failure =
        read_run_blocks(file, span.first, span.end, earliest, [&](std::span<const std::int64_t> block, std::int64_t at) {
            if (walk_block(block, at, before, has_before || at > span.first, run)) return true;
            lower_earliest_fault(earliest, run.fault->index);
            return false;
        });
    return run;
}

// A failure wins over any fault; of the faults, the earliest.
template <class findings>
gap_walk<findings> in_file_order(std::vector<run_state<findings>>& runs)
{
    std::optional<not_ascending> first_fault;
    std::vector<findings> found;
    found.reserve(runs.size());
    for (run_state<findings>& run : runs) {
        if (run.failure) return *run.failure;
        if (run.fault && (!first_fault || run.fault->index < first_fault->index)) first_fault = run.fault;
        found.push_back(std::move(run.found));
    }
    if (first_fault) return *first_fault;
    return found;
}

}  // namespace gap_runs_detail

// The gaps of `file` in `runs` parallel runs (fewer for a file of fewer
// values). `findings` is default-constructible and offers
//   void note(std::uint64_t gap, std::int64_t index, std::int64_t lower),
// called for each gap of its run's part in file order, with the gap's
// lower value and that value's 1-based index. `job` names the job in the
// refusal for lack of memory (out_of_memory).
template <class findings>
gap_walk<findings> walk_gaps(const prime_file& file, int runs, const char* job)
{
    using gap_runs_detail::run_state;
    if (file.count() == 0) return std::vector<findings>{};
    try {
        const int run_count = static_cast<int>(std::clamp<std::int64_t>(runs, 1, file.count()));
        std::atomic<std::int64_t> earliest{NO_FAULT};
        std::vector<run_state<findings>> states(static_cast<std::size_t>(run_count));
#pragma omp parallel for schedule(dynamic, 1) num_threads(run_count)
        for (int r = 0; r < run_count; ++r) {
            states[static_cast<std::size_t>(r)] = guarded_run<run_state<findings>>(file, job, [&] {
                return gap_runs_detail::walk_run<findings>(file, split_into_runs(file.count(), run_count, r), earliest);
            });
        }
        return gap_runs_detail::in_file_order(states);
    } catch (const std::bad_alloc&) {
        return out_of_memory(job, file.path());
    }
}

}  // namespace prvosito
