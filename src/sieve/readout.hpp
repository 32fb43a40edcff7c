// The read-out: a run of sieve words turned into the values of their set
// bits, ascending, written into an array. Reading one bit at a time ends
// each word's loop at an unpredictable point, about one misprediction per
// dozen primes; the vector path does the same work for every byte (four
// values widened from a table and stored whole, those past the byte's
// primes overwritten by the next byte's) and branches only on the rare
// byte with more. Which path runs is chosen at run time (cpu_features.hpp),
// so one portable binary uses the widest that the processor has.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu_features.hpp"

namespace prvosito {

// A read-out may write this many values past the end it returns; an array
// it writes into needs that much room beyond the most values it can hold.
inline constexpr std::size_t READOUT_SLACK = 4;

// Writes the value of every set bit of the `words` 64-bit words at `bytes`
// into `out`, ascending, and returns the end of what it wrote. Byte b of the
// run stands for the thirty numbers from first_value + 30 b, bit j of it for
// the j-th of the residues 1, 7, 11, 13, 17, 19, 23, 29. The path must be
// one that this processor runs.
std::int64_t* read_out(readout_path path, const std::uint8_t* bytes, std::size_t words, std::int64_t first_value,
                       std::int64_t* out);

}  // namespace prvosito
