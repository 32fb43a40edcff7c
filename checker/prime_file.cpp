// The file's bytes are decoded explicitly as little-endian, so a file
// written on one machine reads the same on any other.
#include "prime_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "block_reads.hpp"

namespace prvosito {

namespace {

// 64 Ki values (512 KiB) per read: large enough that a read costs little
// per value, small enough that a range of a few values reads little more.
constexpr std::int64_t BLOCK_VALUES = std::int64_t{64} * 1024;

std::int64_t from_little_endian(std::uint64_t bits)
{
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
    return static_cast<std::int64_t>(bits);
}

}  // namespace

int open_same_file(const std::string& path, int flags, int fd)
{
    const int again = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (again < 0) return -1;
    struct stat opened {}, reopened {};
    if (::fstat(fd, &opened) == 0 && ::fstat(again, &reopened) == 0 && opened.st_dev == reopened.st_dev &&
        opened.st_ino == reopened.st_ino) {
        return again;
    }
    ::close(again);
    return -1;
}

run_failure read_failure(const std::string& path, int error_number)
{
    if (error_number == 0) {
        return run_failure{"subor " + path + " sa pocas citania skratil."};
    }
    return file_failure("nepodarilo sa citat subor", path, error_number);
}

void decode_values(std::span<std::int64_t> values)
{
    for (std::int64_t& value : values) value = from_little_endian(static_cast<std::uint64_t>(value));
}

std::variant<int, run_failure> open_regular_file(const std::string& path, std::int64_t& size_bytes)
{
    // Without blocking, so that a FIFO nobody writes to, or a device that
    // waits for a carrier, is refused below instead of hanging the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return file_failure("nepodarilo sa otvorit subor", path, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error_number = errno;
        ::close(fd);
        return file_failure("nepodarilo sa zistit velkost suboru", path, error_number);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode)) return file_failure("nepodarilo sa citat subor", path, EISDIR);
        return run_failure{path + " nie je obycajny subor."};
    }
    size_bytes = static_cast<std::int64_t>(info.st_size);
    return fd;
}

std::variant<prime_file, run_failure> prime_file::open(const std::string& path)
{
    std::int64_t size_bytes = 0;
    std::variant<int, run_failure> opened = open_regular_file(path, size_bytes);
    if (auto* failure = std::get_if<run_failure>(&opened)) return std::move(*failure);
    const int fd = std::get<int>(opened);
    // Past the page cache where the file system allows it (not tmpfs before
    // Linux 6.6, nor some FUSE file systems): else every read goes through
    // the plain descriptor.
    return prime_file(fd, open_same_file(path, O_DIRECT, fd), path, size_bytes);
}

prime_file::prime_file(int fd, int direct_fd, std::string path, std::int64_t size_bytes)
    : fd_(fd), direct_fd_(direct_fd), path_(std::move(path)), size_bytes_(size_bytes)
{
}

prime_file::prime_file(prime_file&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      direct_fd_(std::exchange(other.direct_fd_, -1)),
      path_(std::move(other.path_)),
      size_bytes_(other.size_bytes_)
{
}

prime_file::~prime_file()
{
    if (fd_ >= 0) ::close(fd_);
    if (direct_fd_ >= 0) ::close(direct_fd_);
}

std::optional<run_failure> prime_file::read(std::int64_t first, std::span<std::int64_t> out) const
{
    const std::size_t bytes = out.size() * sizeof(std::int64_t);
    if (!pread_all(fd_, out.data(), bytes, first * VALUE_BYTES)) return read_failure(path_, errno);
    decode_values(out);
    return std::nullopt;
}

std::variant<std::int64_t, out_of_order, run_failure> prime_file::count_below(std::int64_t value, bool or_equal) const
{
    std::int64_t low = 0;  // values [0, low) are below, [high, count) are not
    std::int64_t high = count();
    // The values read just below low and at high (0-based), once read.
    std::optional<std::int64_t> below, above;
    while (low < high) {
        const std::int64_t middle = low + (high - low) / 2;
        std::int64_t found = 0;
        if (auto failure = read(middle, std::span(&found, 1))) return *failure;
        if (below && found <= *below) return out_of_order{low, *below, middle + 1, found};
        if (above && found >= *above) return out_of_order{middle + 1, found, high + 1, *above};
        if (found < value || (or_equal && found == value)) {
            low = middle + 1;
            below = found;
        } else {
            high = middle;
            above = found;
        }
    }
    return low;
}

std::optional<output_stopped> write_value_lines(const prime_file& file, std::int64_t first, std::int64_t last,
                                                int out_fd)
{
    const auto most = static_cast<std::size_t>(std::min(BLOCK_VALUES, last - first + 1));
    // A long range reads much of the file: past the page cache where it is not cached.
    block_reader reader(file, most);
    // Twenty digits, a sign and a line end per value at most.
    std::vector<char> text(most * 22);
    std::optional<std::int64_t> previous;  // the value before the next one, once read
    if (first > 1) {
        std::int64_t before = 0;
        if (auto failure = file.read(first - 2, std::span(&before, 1))) return output_stopped{false, {}, *failure};
        previous = before;
    }
    for (std::int64_t at = first - 1; at < last;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(BLOCK_VALUES, last - at));
        auto block = reader.read(at, n);
        if (auto* failure = std::get_if<run_failure>(&block)) return output_stopped{false, {}, std::move(*failure)};
        const std::span<const std::int64_t> values = std::get<std::span<const std::int64_t>>(block);
        char* end = text.data();
        std::optional<out_of_order> disorder;
        for (std::size_t k = 0; k < n; ++k) {
            const std::int64_t index = at + static_cast<std::int64_t>(k) + 1;
            if (previous && values[k] <= *previous) {
                disorder = out_of_order{index - 1, *previous, index, values[k]};
                break;
            }
            previous = values[k];
            end = std::to_chars(end, text.data() + text.size(), values[k]).ptr;
            *end++ = '\n';
        }
        if (!write_all(out_fd, text.data(), static_cast<std::size_t>(end - text.data()))) {
            if (errno == EPIPE) return output_stopped{true, {}, {}};
            return output_stopped{false, {}, file_failure("nepodarilo sa zapisat na", "standardny vystup", errno)};
        }
        if (disorder) return output_stopped{false, disorder, {}};
        at += static_cast<std::int64_t>(n);
    }
    return std::nullopt;
}

}  // namespace prvosito
