// Written through stdio in text mode, as the lines are short and many; a
// late write error shows at the flush or the close.
#include "statistics_file.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include <unistd.h>

#include "durability.hpp"
#include "file_io.hpp"
#include "fresh_file.hpp"

namespace prvosito {

std::optional<run_failure> write_gap_statistics(std::span<const std::int64_t> counts, const std::string& path, bool durable)
{
    run_failure failure;
    const auto fd = create_fresh_file(path, 0666, failure);
    if (!fd) return failure;
    std::FILE* file = ::fdopen(*fd, "w");
    if (file == nullptr) {
        // Saved before the close, which may change errno. Without a stream the descriptor is still
        // ours to close; once fdopen succeeds, fclose closes it.
        const int error = errno;
        ::close(*fd);
        return file_failure("nepodarilo sa zapisat do suboru", path, error);
    }
    std::fwrite(STATISTICS_HEADER.data(), 1, STATISTICS_HEADER.size(), file);
    // Index 0 is skipped: counts {5, 0, 3} give the single line "2;3". Empty counts leave the
    // header alone.
    for (std::size_t gap = 1; gap < counts.size(); ++gap) {
        if (counts[gap] > 0) std::fprintf(file, "%zu;%" PRId64 "\n", gap, counts[gap]);
    }
    // The flush must precede the sync, which sees only what has left stdio's buffer. ferror also
    // catches a failure of an earlier write.
    const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
    const int error = errno;
    std::optional<run_failure> synced;
    if (written && durable) synced = sync_data(::fileno(file), path);
    // Closed before any return below, so no outcome leaks the stream.
    const bool closed = std::fclose(file) == 0;
    if (!written) return file_failure("nepodarilo sa zapisat do suboru", path, error);
    if (synced) return synced;
    if (!closed) return file_failure("nepodarilo sa zapisat do suboru", path, errno);
    return std::nullopt;
}

}  // namespace prvosito
