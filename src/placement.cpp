/*
 * Turns prime counts into the index range that each worker's slice takes in the result, and checks
 * the workers' finds against it. place_slices cuts the range up to the search bound into slices
 * and hands their borders to count_borders, which counts the primes up to each distinct one in
 * parallel. Two such counts give a slice its half-open range of indexes, with the 2 at index 0.
 * check_placement later compares those ranges with each other and with the number of primes each
 * slice found. Failures come back as run_failure values.
 */
#include "placement.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include <primecount.hpp>

#include "bound.hpp"

namespace prvosito {

// count_borders may call this from several threads at once: the first to arrive initialises the
// static while the others wait, so no count starts before the setting is made.
std::int64_t count_primes_by_primecount(std::int64_t x)
{
    // One thread per count: the borders are spread over the run's own
    // threads, so primecount must start none of its own. Set once, before
    // any count, since the setting is shared by every thread.
    static const bool one_thread = (primecount::set_num_threads(1), true);
    (void)one_thread;
    return primecount::pi(x);
}

// The bound may hold more primes than were asked for. With a target of 10, a slice of indexes [6,
// 14) ends at 10, and so does one of [14, 20), which puts its end before its first index.
std::int64_t result_placement::write_end(std::size_t k) const
{
    return std::min(slices[k].end_index, target_count);
}

std::size_t result_placement::slice_of_last_value() const
{
    for (std::size_t k = 0; k < slices.size(); ++k) {
        // end_index is exclusive, hence the inclusive comparison: a target of 6 has its last value
        // at index 5, inside a slice that ends at 6.
        if (write_first(k) < target_count && target_count <= slices[k].end_index) return k;
    }
    return 0;
}

namespace {

// Counts every distinct border in parallel; a failed count is kept as its
// message, since an exception must not leave the parallel region.
std::optional<run_failure> count_borders(std::vector<std::int64_t>& borders, std::vector<std::int64_t>& counts,
                                         int threads, prime_counter count_primes)
{
    // Sorts the caller's vector in place, and place_slices relies on that order for its binary
    // search. Slices that meet give the same border twice, which is counted once.
    std::sort(borders.begin(), borders.end());
    borders.erase(std::unique(borders.begin(), borders.end()), borders.end());
    counts.assign(borders.size(), 0);
    // Each iteration writes only its own element of counts and failures, so the threads need no
    // lock.
    std::vector<std::optional<run_failure>> failures(borders.size());
    const auto border_count = static_cast<std::int64_t>(borders.size());
    // No more threads than borders and at least one: 5 borders with 16 threads run on 5, and a
    // request for 0 runs on 1.
    threads = static_cast<int>(std::clamp<std::int64_t>(border_count, 1, std::max(threads, 1)));
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (std::int64_t b = 0; b < border_count; ++b) {
        const auto i = static_cast<std::size_t>(b);
        try {
            counts[i] = count_primes(borders[i]);
        } catch (const std::exception& error) {
            failures[i] = run_failure{"Chyba: nepodarilo sa spocitat prvocisla po " + std::to_string(borders[i]) + ": " +
                                      error.what()};
        }
    }
    // Reports the failure at the lowest border, whichever thread failed first.
    for (auto& failure : failures) {
        if (failure) return failure;
    }
    return std::nullopt;
}

}  // namespace

placement_outcome place_slices(std::int64_t target_count, std::int64_t search_bound, int slice_count, int threads,
                               prime_counter count_primes)
{
    placement_outcome outcome;
    std::vector<worker_slice> slices;
    std::vector<std::int64_t> borders;
    for (int k = 0; k < slice_count; ++k) {
        slices.push_back(slice_of_worker(search_bound, k, slice_count));
        borders.push_back(slices.back().first - 1);
        // An empty slice may have its last number below its first; the max then makes both borders
        // equal, so its range comes out empty, not negative.
        borders.push_back(std::max(slices.back().last, slices.back().first - 1));
    }
    std::vector<std::int64_t> counts;
    outcome.failure = count_borders(borders, counts, threads, count_primes);
    if (outcome.failure) return outcome;
    // Valid only for an x pushed as a border above: lower_bound would silently return the count of
    // the next larger border for any other.
    const auto pi = [&](std::int64_t x) {
        return counts[static_cast<std::size_t>(std::lower_bound(borders.begin(), borders.end(), x) - borders.begin())];
    };
    result_placement& placement = outcome.placement;
    placement.target_count = target_count;
    for (const worker_slice& slice : slices) {
        // The primes before a slice number its first index. For 11 to 20, pi(10) = 4 and pi(20) =
        // 8, so 11, 13, 17 and 19 take indexes 4 to 7.
        placement.slices.push_back({pi(slice.first - 1), pi(std::max(slice.last, slice.first - 1))});
    }
    const std::int64_t available = placement.slices.empty() ? 1 : placement.slices.back().end_index;
    if (available < target_count) {
        outcome.failure = run_failure{"Chyba: po hranicu " + std::to_string(search_bound) + " je len " +
                                      std::to_string(available) + " z " + std::to_string(target_count) +
                                      " pozadovanych prvocisiel"};
    }
    return outcome;
}

std::optional<run_failure> check_placement(const result_placement& placement, const std::vector<std::int64_t>& found)
{
    const std::string consequence = ": vysledok by mal medzery alebo prekryvy";
    std::int64_t next_index = 1;  // after the 2
    for (std::size_t k = 0; k < placement.slices.size(); ++k) {
        const slice_place& place = placement.slices[k];
        if (place.first_index != next_index) {
            return run_failure{"Chyba: vlakno " + std::to_string(k) + " zacina na indexe " +
                               std::to_string(place.first_index) + " namiesto " + std::to_string(next_index) + consequence};
        }
        next_index = place.end_index;
        const std::int64_t expected = place.end_index - place.first_index;
        // A slice with no entry in found counts as having found nothing, which passes only if its
        // range is empty. The whole range is expected, not just the part below target_count.
        const std::int64_t got = k < found.size() ? found[k] : 0;
        if (got != expected) {
            return run_failure{"Chyba: vlakno " + std::to_string(k) + " naslo " + std::to_string(got) +
                               " prvocisiel, no podla poctu na hraniciach ich ma byt " + std::to_string(expected) +
                               consequence};
        }
    }
    return std::nullopt;
}

}  // namespace prvosito
