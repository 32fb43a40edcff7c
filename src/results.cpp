#include "results.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tunables.hpp"

namespace prvosito {

namespace {

constexpr std::int64_t VALUE_BYTES = sizeof(std::int64_t);

// The part of one worker file that goes into the merged file.
struct merge_source {
    int worker_index = 0;
    int fd = -1;
    std::int64_t bytes = 0;          // taken from the start of the file
    std::int64_t merged_offset = 0;  // where they go in the merged file
};

struct copy_chunk {
    std::size_t source = 0;
    std::int64_t offset = 0;  // within the source
    std::int64_t bytes = 0;
};

// Which workers' primes the target needs, where each lands, and how many
// values the merged file gets (fewer than the target only after a fault).
struct merge_plan {
    std::vector<merge_source> sources;
    std::int64_t written_count = 1;  // the prime 2
};

merge_plan plan_sources(std::int64_t target_count, const std::vector<std::int64_t>& worker_counts)
{
    merge_plan plan;
    for (std::size_t k = 0; k < worker_counts.size() && plan.written_count < target_count; ++k) {
        const std::int64_t take = std::min(worker_counts[k], target_count - plan.written_count);
        if (take > 0) plan.sources.push_back({static_cast<int>(k), -1, take * VALUE_BYTES, plan.written_count * VALUE_BYTES});
        plan.written_count += take;
    }
    return plan;
}

std::optional<run_failure> open_source(merge_source& source, std::int64_t expected_bytes, const std::string& path)
{
    source.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source.fd < 0) return file_failure("nepodarilo sa otvorit subor", path, errno);
    struct stat info {};
    if (::fstat(source.fd, &info) != 0) return file_failure("nepodarilo sa precitat subor", path, errno);
    if (info.st_size != expected_bytes) {
        return run_failure{"Chyba: subor " + path + " nema ocakavanu dlzku (" + std::to_string(info.st_size) +
                           " namiesto " + std::to_string(expected_bytes) + " bajtov)"};
    }
    return std::nullopt;
}

std::vector<copy_chunk> split_into_chunks(const std::vector<merge_source>& sources)
{
    std::vector<copy_chunk> chunks;
    for (std::size_t s = 0; s < sources.size(); ++s) {
        for (std::int64_t offset = 0; offset < sources[s].bytes; offset += COPY_CHUNK_BYTES) {
            chunks.push_back({s, offset, std::min(COPY_CHUNK_BYTES, sources[s].bytes - offset)});
        }
    }
    return chunks;
}

// Copies one chunk through a buffer with pread and pwrite. This measured as
// fast as a shared mapping of the merged file and faster than
// copy_file_range here, while keeping the merge's memory to one buffer per
// thread instead of the mapped pages of the whole file.
bool copy_chunk_to(const merge_source& source, const copy_chunk& chunk, int merged_fd)
{
    const auto buffer = std::make_unique_for_overwrite<char[]>(COPY_BUFFER_BYTES);
    const std::int64_t to = source.merged_offset + chunk.offset;
    for (std::int64_t done = 0; done < chunk.bytes; done += COPY_BUFFER_BYTES) {
        const auto step = static_cast<std::size_t>(std::min(COPY_BUFFER_BYTES, chunk.bytes - done));
        if (!pread_all(source.fd, buffer.get(), step, chunk.offset + done)) return false;
        if (!pwrite_all(merged_fd, buffer.get(), step, to + done)) return false;
    }
    return true;
}

run_failure copy_failure(const std::string& path, int error)
{
    if (error == 0) return run_failure{"Chyba: subor " + path + " je neuplny"};
    return file_failure("nepodarilo sa skopirovat subor", path, error);
}

// Copies every source's part in parallel. Each worker file is deleted as
// soon as its last chunk is copied, so freeing it overlaps the other copies.
std::optional<run_failure> copy_sources(std::vector<merge_source>& sources, int merged_fd, run_files& files,
                                        int copy_threads)
{
    copy_threads = std::clamp(copy_threads, 1, MAX_COPY_THREADS);
    const std::vector<copy_chunk> chunks = split_into_chunks(sources);
    std::vector<std::atomic<std::int64_t>> chunks_left(sources.size());
    for (const copy_chunk& chunk : chunks) chunks_left[chunk.source].fetch_add(1);
    std::vector<std::optional<run_failure>> failures(chunks.size());
    const auto count = static_cast<std::int64_t>(chunks.size());
#pragma omp parallel for num_threads(copy_threads) schedule(dynamic, 1)
    for (std::int64_t c = 0; c < count; ++c) {
        const copy_chunk& chunk = chunks[static_cast<std::size_t>(c)];
        merge_source& source = sources[chunk.source];
        if (!copy_chunk_to(source, chunk, merged_fd)) {
            failures[static_cast<std::size_t>(c)] = copy_failure(files.worker_path(source.worker_index), errno);
        }
        if (chunks_left[chunk.source].fetch_sub(1) == 1) {
            ::close(source.fd);
            source.fd = -1;
            files.remove_worker_file(source.worker_index);
        }
    }
    for (auto& failure : failures) {
        if (failure) return failure;
    }
    return std::nullopt;
}

// Reserves the merged file's final size up front: the copies can then run
// in any order, and a full disk shows before anything is copied.
std::optional<run_failure> reserve_size(int fd, std::int64_t bytes, const std::string& path)
{
    if (::fallocate(fd, 0, 0, bytes) == 0) return std::nullopt;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return file_failure("nepodarilo sa zapisat do suboru", path, errno);
    return std::nullopt;  // a file system without fallocate reports a full disk at the writes
}

std::optional<run_failure> write_merged_file(std::int64_t written_count, std::vector<merge_source>& sources,
                                             run_files& files, int copy_threads, std::int64_t& last_prime)
{
    const std::string& path = files.merged_staging_path();
    const std::int64_t bytes = written_count * VALUE_BYTES;
    run_failure failure;
    const auto fd = create_fresh_file(path, 0666, failure);
    if (!fd) return failure;
    std::optional<run_failure> result = reserve_size(*fd, bytes, path);
    const std::int64_t two = 2;
    if (!result && !pwrite_all(*fd, &two, sizeof two, 0)) result = file_failure("nepodarilo sa zapisat do suboru", path, errno);
    if (!result) result = copy_sources(sources, *fd, files, copy_threads);
    if (!result && !pread_all(*fd, &last_prime, sizeof last_prime, bytes - VALUE_BYTES)) {
        result = file_failure("nepodarilo sa precitat subor", path, errno);
    }
    auto closed = close_file(*fd, path);
    return result ? result : closed;
}

}  // namespace

merge_outcome merge_worker_files(std::int64_t target_count, const std::vector<std::int64_t>& worker_counts,
                                 run_files& files, int copy_threads)
{
    merge_outcome outcome;
    merge_plan plan = plan_sources(target_count, worker_counts);
    std::vector<merge_source>& sources = plan.sources;
    const std::int64_t written_count = plan.written_count;
    for (merge_source& source : sources) {
        const std::string& path = files.worker_path(source.worker_index);
        const auto k = static_cast<std::size_t>(source.worker_index);
        if (!outcome.failure) outcome.failure = open_source(source, worker_counts[k] * VALUE_BYTES, path);
    }
    if (!outcome.failure && written_count < target_count) {
        outcome.failure = run_failure{"Chyba: pracovne subory obsahuju len " + std::to_string(written_count) + " z " +
                                      std::to_string(target_count) + " pozadovanych prvocisiel"};
    }
    if (!outcome.failure) {
        outcome.failure = write_merged_file(written_count, sources, files, copy_threads, outcome.result.last_prime);
        outcome.result.written_count = written_count;
    }
    for (const merge_source& source : sources) {
        if (source.fd >= 0) ::close(source.fd);
    }
    files.remove_worker_files();
    return outcome;
}

std::optional<run_failure> write_gap_statistics(const gap_histogram& gap_counts, const std::string& path)
{
    run_failure failure;
    const auto fd = create_fresh_file(path, 0666, failure);
    if (!fd) return failure;
    std::FILE* file = ::fdopen(*fd, "w");
    if (file == nullptr) {
        const int error = errno;
        ::close(*fd);
        return file_failure("nepodarilo sa zapisat do suboru", path, error);
    }
    std::fputs("Medzera;Pocet_vyskytov\n", file);
    for (std::size_t gap = 1; gap < gap_counts.size(); ++gap) {
        if (gap_counts[gap] > 0) std::fprintf(file, "%zu;%" PRId64 "\n", gap, gap_counts[gap]);
    }
    const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) return file_failure("nepodarilo sa zapisat do suboru", path, written ? errno : error);
    return std::nullopt;
}

}  // namespace prvosito
