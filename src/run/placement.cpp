// The borders are spread over the run's threads, one count each, with
// primecount's own threads set to one, so that the counts take
// milliseconds and start no threads of their own.
#include "placement.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include <primecount.hpp>

#include "slicing.hpp"

namespace prvosito {

std::int64_t count_primes_by_primecount(std::int64_t x)
{
    // One thread per count: the borders are spread over the run's own
    // threads, so primecount must start none of its own. Set once, before
    // any count, since the setting is shared by every thread.
    static const bool one_thread = (primecount::set_num_threads(1), true);
    (void)one_thread;
    return primecount::pi(x);
}

std::int64_t result_placement::write_end(std::size_t k) const
{
    return std::min(pieces[k].end_index, target_count);
}

std::size_t result_placement::piece_of_last_value() const
{
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (write_first(k) < target_count && target_count <= pieces[k].end_index) return k;
    }
    return 0;
}

namespace {

// The border whose count gives pi(x): no even number above 2 is prime, so
// pi there is pi at the odd number below. A piece's start border (the even
// number before its first) is then its predecessor's end border, one count
// instead of two.
std::int64_t counted_border(std::int64_t x)
{
    return x > 2 && x % 2 == 0 ? x - 1 : x;
}

}  // namespace

std::vector<std::int64_t> piece_borders(const run_slicing& slicing)
{
    std::vector<std::int64_t> borders;
    for (int k = 0; k < slicing.piece_count(); ++k) {
        const odd_range piece = slicing.piece(k);
        borders.push_back(counted_border(piece.first - 1));
        borders.push_back(counted_border(std::max(piece.last, piece.first - 1)));
    }
    std::sort(borders.begin(), borders.end());
    borders.erase(std::unique(borders.begin(), borders.end()), borders.end());
    return borders;
}

std::size_t borders_in_part(std::size_t border_count, int part, int parts)
{
    const auto from = static_cast<std::size_t>(part);
    const auto step = static_cast<std::size_t>(parts);
    return border_count > from ? (border_count - from + step - 1) / step : 0;
}

std::vector<std::int64_t> borders_of_part(const std::vector<std::int64_t>& borders, int part, int parts)
{
    std::vector<std::int64_t> own;
    for (std::size_t b = static_cast<std::size_t>(part); b < borders.size(); b += static_cast<std::size_t>(parts)) {
        own.push_back(borders[b]);
    }
    return own;
}

std::vector<std::int64_t> join_part_counts(const std::vector<std::int64_t>& counts_by_part, int parts)
{
    std::vector<std::int64_t> counts(counts_by_part.size());
    std::size_t next = 0;
    for (int part = 0; part < parts; ++part) {
        const std::size_t in_part = borders_in_part(counts.size(), part, parts);
        for (std::size_t j = 0; j < in_part; ++j) {
            counts[static_cast<std::size_t>(part) + j * static_cast<std::size_t>(parts)] = counts_by_part[next++];
        }
    }
    return counts;
}

// A failed count is kept as its message, since an exception must not leave
// the parallel region.
border_counts count_borders(const std::vector<std::int64_t>& borders, int threads, prime_counter count_primes)
{
    border_counts counted;
    counted.counts.assign(borders.size(), 0);
    std::vector<std::optional<run_failure>> failures(borders.size());
    const auto border_count = static_cast<std::int64_t>(borders.size());
    threads = static_cast<int>(std::clamp<std::int64_t>(border_count, 1, std::max(threads, 1)));
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (std::int64_t b = 0; b < border_count; ++b) {
        const auto i = static_cast<std::size_t>(b);
        try {
            counted.counts[i] = count_primes(borders[i]);
        } catch (const std::exception& error) {
            failures[i] = run_failure{"nepodarilo sa spocitat prvocisla po " + std::to_string(borders[i]) + ": " +
                                      error.what()};
        }
    }
    for (auto& failure : failures) {
        if (failure && !counted.failure) counted.failure = std::move(failure);
    }
    return counted;
}

placement_outcome assemble_placement(std::int64_t target_count, const run_slicing& slicing,
                                     const std::vector<std::int64_t>& counts)
{
    const std::vector<std::int64_t> borders = piece_borders(slicing);
    const auto pi = [&](std::int64_t x) {
        const auto at = std::lower_bound(borders.begin(), borders.end(), counted_border(x));
        return counts[static_cast<std::size_t>(at - borders.begin())];
    };
    placement_outcome outcome;
    result_placement& placement = outcome.placement;
    placement.target_count = target_count;
    for (int k = 0; k < slicing.piece_count(); ++k) {
        const odd_range piece = slicing.piece(k);
        placement.pieces.push_back({pi(piece.first - 1), pi(std::max(piece.last, piece.first - 1))});
    }
    const std::int64_t available = placement.pieces.empty() ? 1 : placement.pieces.back().end_index;
    if (available < target_count) {
        outcome.failure = run_failure{"po hranicu " + std::to_string(slicing.search_bound) + " je len " +
                                      std::to_string(available) + " z " + std::to_string(target_count) +
                                      " pozadovanych prvocisiel"};
    }
    return outcome;
}

placement_outcome place_pieces(std::int64_t target_count, const run_slicing& slicing, int threads,
                               prime_counter count_primes)
{
    border_counts counted = count_borders(piece_borders(slicing), threads, count_primes);
    if (counted.failure) return {{}, std::move(counted.failure)};
    return assemble_placement(target_count, slicing, counted.counts);
}

std::optional<run_failure> check_placement(const result_placement& placement, const std::vector<std::int64_t>& found)
{
    const std::string consequence = ": vysledok by mal medzery alebo prekryvy";
    std::int64_t next_index = 1;  // after the 2
    for (std::size_t k = 0; k < placement.pieces.size(); ++k) {
        const piece_place& place = placement.pieces[k];
        if (place.first_index != next_index) {
            return run_failure{"usek " + std::to_string(k) + " zacina na indexe " +
                               std::to_string(place.first_index) + " namiesto " + std::to_string(next_index) + consequence};
        }
        next_index = place.end_index;
        const std::int64_t expected = place.end_index - place.first_index;
        const std::int64_t got = k < found.size() ? found[k] : 0;
        if (got != expected) {
            return run_failure{"v useku " + std::to_string(k) + " sa naslo " + std::to_string(got) +
                               " prvocisiel, no podla poctu na hraniciach ich ma byt " + std::to_string(expected) +
                               consequence};
        }
    }
    return std::nullopt;
}

}  // namespace prvosito
