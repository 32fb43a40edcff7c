// The read-out's vector paths, one file each; private to the read-out
// (readout.hpp), which chooses among them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace prvosito::readout_detail {

std::int64_t* read_out_avx2(const std::uint8_t* bytes, std::size_t words, std::int64_t first_value, std::int64_t* out);

}  // namespace prvosito::readout_detail
