// Verifies that a prime file holds exactly the first N primes: 2, 3, 5, ...
// none skipped, none repeated, none out of order, and nothing else.
//
// One pass in contiguous runs, one per thread, reading each value once. A
// run compares each block with cheap facts (the first value is 2, the
// values rise, are odd, and stay below the bound of the prime in their
// place) and walks the primes with its own plain sieve from the value
// stored just before it, comparing them with its values one by one, up to
// the first mismatch or the block's first cheap fault, whichever comes
// first. The first wrong entry is at or before a cheap fault, and only the
// values before it are worth a sieve: they rise within the bound of their
// index, so the sieve's work follows what the file really holds, never its
// apparent size. A run whose stored start lies too far out to be worth a
// sieve before anything else is known (a sparse exabyte of holes and one
// absurd value) checks only the cheap facts in the pass, and is walked
// after it only if no earlier fault has turned up: so such a file costs
// nothing.
// Why the lowest mismatch over all runs is the file's first wrong entry, with
// the true prime as the expected value: every run before the one holding the
// first wrong entry is correct throughout, so that run starts from a correct
// value; runs after it may start from a wrong one, but whatever they find
// lies further on. A wrong start can only make a run useless, never
// expensive: no run walks past an upper bound of its last prime.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "file_io.hpp"

namespace prvosito {

struct valid_prime_file {
    std::int64_t count;
    std::int64_t last_prime;
};

// The file's faults. Indexes are 1-based, as in the programs' reports.
struct empty_file {};
struct partial_value {  // the length is not a multiple of 8
    std::int64_t size_bytes;
    std::int64_t index;  // of the incomplete value at the end
};
struct wrong_value {  // the first entry that is not the prime it should be
    std::int64_t index;
    std::int64_t found;
    std::int64_t expected;
};
using file_fault = std::variant<empty_file, partial_value, wrong_value>;

// A readable file is valid or has a fault; an unreadable one is a failure.
using check_verdict = std::variant<valid_prime_file, file_fault, run_failure>;

// Called now and then from whichever thread, never from two at once, with
// the number of values checked so far.
using progress_report = std::function<void(std::int64_t checked, std::int64_t total)>;

// A run walks from its start during the pass only when the value stored
// before it is at most this. The plain sieve needs the base primes up to
// the square root of where it walks: up to 2^23 here, 560 thousand primes
// or 9 MB a run, which a real file passes only beyond 2 * 10^12 primes
// (18 TB). Above it the start is as likely one absurd value in a sparse
// file as a real prime: such a run checks only the cheap facts during the
// pass, and its values are walked after it, only if no earlier fault has
// turned up by then, so that an absurd start costs nothing.
inline constexpr std::int64_t EAGER_WALK_START_LIMIT = std::int64_t{1} << 46;

// The check of the file at `path` in `runs` parallel runs. A lower
// `eager_walk_limit` defers more runs (the tests' way to walk deferred runs
// on a small file); the verdict is the same for any.
check_verdict check_prime_file(const std::string& path, int runs, const progress_report& progress = {},
                               std::int64_t eager_walk_limit = EAGER_WALK_START_LIMIT);

// Run `run` of `runs` over `count` values: 0-based [first, end). Runs are
// contiguous, in order, and differ in length by at most one value.
struct run_span {
    std::int64_t first;
    std::int64_t end;
};
run_span split_into_runs(std::int64_t count, int runs, int run);

// A number the n-th prime is certainly below (Rosser and Schoenfeld:
// p_n < n (ln n + ln ln n) for n >= 6), for n >= 1.
std::int64_t nth_prime_upper_bound(std::int64_t n);

}  // namespace prvosito
