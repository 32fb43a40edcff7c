// Reading a prime file: 8-byte little-endian signed values, no header.
//
// The checker and the random-access options read the file with pread only,
// in blocks or one value at a time, so memory stays bounded however large
// the file is, and several threads can read one descriptor at once. A file
// is opened twice: once plainly, and once past the page cache (O_DIRECT),
// where the file system allows it, for the blocks that are not cached
// (block_reads.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "file_io.hpp"
#include "result_format.hpp"

namespace prvosito {

// Opens `path` for reading without blocking and refuses anything that is
// not a regular file (a folder, a FIFO, a device) as unreadable: the
// descriptor, or the failure worded for the user.
std::variant<int, run_failure> open_regular_file(const std::string& path, std::int64_t& size_bytes);

// `path` opened again for reading, with `flags` besides, without blocking
// and without becoming the controlling terminal: its descriptor where it
// is the very file `fd` holds, or -1 where it cannot be opened or its name
// no longer leads to that file.
int open_same_file(const std::string& path, int flags, int fd);

// The failure to read `path` for `error_number`; 0 means that the file
// ended before the values asked for.
run_failure read_failure(const std::string& path, int error_number);

// Decodes values read from a prime file in place.
void decode_values(std::span<std::int64_t> values);

// Two values that a prime file must hold in ascending order and does not:
// the one at `later_index` (1-based) is not above the one at `earlier_index`.
struct out_of_order {
    std::int64_t earlier_index;
    std::int64_t earlier;
    std::int64_t later_index;
    std::int64_t later;
};

class prime_file {
public:
    // Opens `path` for reading; a directory or anything that is not a
    // regular file is refused as unreadable.
    static std::variant<prime_file, run_failure> open(const std::string& path);

    prime_file(prime_file&& other) noexcept;
    prime_file& operator=(prime_file&&) = delete;
    prime_file(const prime_file&) = delete;
    prime_file& operator=(const prime_file&) = delete;
    ~prime_file();

    const std::string& path() const { return path_; }
    std::int64_t size_bytes() const { return size_bytes_; }
    // Whole values in the file; a partial value at the end does not count.
    std::int64_t count() const { return size_bytes_ / VALUE_BYTES; }

    // Values [first, first + out.size()) (0-based), decoded.
    std::optional<run_failure> read(std::int64_t first, std::span<std::int64_t> out) const;

    // The plain descriptor, and the one past the page cache (-1 where the
    // file system refused O_DIRECT), for block_reader.
    int descriptor() const { return fd_; }
    int direct_descriptor() const { return direct_fd_; }

    // How many values are below `value` (or, with `or_equal`, not above
    // it), by a binary search: a handful of single-value reads, whatever
    // the size of the file. Every value read must lie strictly between
    // those already read on either side of it, or the file is no
    // ascending file and the search says where it found that.
    std::variant<std::int64_t, out_of_order, run_failure> count_below(std::int64_t value, bool or_equal) const;

private:
    prime_file(int fd, int direct_fd, std::string path, std::int64_t size_bytes);

    int fd_;
    int direct_fd_;
    std::string path_;
    std::int64_t size_bytes_;
};

// Why writing values out stopped: the reader of a pipe went away (which is
// no error worth a message), two values out of order, or a real failure
// to read or write.
struct output_stopped {
    bool reader_gone = false;
    std::optional<out_of_order> disorder;
    run_failure failure;
};

// Writes values [first, last] (1-based) to `out_fd` as decimal lines, in
// large buffered writes, each above the one before it (the value before
// `first` included): the values before the first that is not are written,
// and the disorder is told.
std::optional<output_stopped> write_value_lines(const prime_file& file, std::int64_t first, std::int64_t last,
                                                int out_fd);

}  // namespace prvosito
