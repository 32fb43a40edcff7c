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

// A worker file whose primes the merged file needs.
struct merge_source {
    int worker_index = 0;
    int fd = -1;
    std::int64_t bytes = 0;  // the file's length, as its worker recorded it
};

// One block to expand into the merged file: its first `take` primes go to
// `merged_offset`. Blocks are the unit of work, so any thread can take any.
struct expand_task {
    std::size_t source = 0;
    const prime_block* block = nullptr;
    std::int64_t take = 0;
    std::int64_t merged_offset = 0;
};

// Which workers' primes the target needs, where each block lands, and how
// many values the merged file gets (fewer than the target only after a fault).
struct merge_plan {
    std::vector<merge_source> sources;
    std::vector<expand_task> tasks;
    std::int64_t written_count = 1;  // the prime 2
};

merge_plan plan_tasks(std::int64_t target_count, const std::vector<worker_file_index>& worker_files)
{
    merge_plan plan;
    for (std::size_t k = 0; k < worker_files.size() && plan.written_count < target_count; ++k) {
        if (worker_files[k].prime_count == 0) continue;
        plan.sources.push_back({static_cast<int>(k), -1, worker_files[k].bytes});
        for (const prime_block& block : worker_files[k].blocks) {
            if (plan.written_count >= target_count) break;
            const std::int64_t take = std::min(block.count, target_count - plan.written_count);
            plan.tasks.push_back({plan.sources.size() - 1, &block, take, plan.written_count * VALUE_BYTES});
            plan.written_count += take;
        }
    }
    return plan;
}

std::optional<run_failure> open_source(merge_source& source, const std::string& path)
{
    source.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source.fd < 0) return file_failure("nepodarilo sa otvorit subor", path, errno);
    struct stat info {};
    if (::fstat(source.fd, &info) != 0) return file_failure("nepodarilo sa precitat subor", path, errno);
    if (info.st_size != source.bytes) {
        return run_failure{"Chyba: subor " + path + " nema ocakavanu dlzku (" + std::to_string(info.st_size) +
                           " namiesto " + std::to_string(source.bytes) + " bajtov)"};
    }
    return std::nullopt;
}

run_failure copy_failure(const std::string& path, int error)
{
    if (error == 0) return run_failure{"Chyba: subor " + path + " je neuplny"};
    return file_failure("nepodarilo sa skopirovat subor", path, error);
}

// Reads one block, expands it into 8-byte values a buffer at a time and
// writes the ones the target needs in place. The whole block is expanded
// even when only its start is needed, so that a damaged block is always
// caught. pread and pwrite measured as fast as a shared mapping of the
// merged file and faster than copy_file_range here, while keeping the
// merge's memory to a few buffers per thread.
std::optional<run_failure> expand_block_to(const expand_task& task, const merge_source& source, int merged_fd,
                                           const std::string& path)
{
    const prime_block& block = *task.block;
    const auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(block.bytes));
    if (!pread_all(source.fd, bytes.get(), static_cast<std::size_t>(block.bytes), block.file_offset)) {
        return copy_failure(path, errno);
    }
    const run_failure damaged{"Chyba: subor " + path + " je poskodeny"};
    if (block_checksum(bytes.get(), static_cast<std::size_t>(block.bytes)) != block.checksum) return damaged;
    constexpr auto room = static_cast<std::size_t>(COPY_BUFFER_BYTES / VALUE_BYTES);
    const auto values = std::make_unique_for_overwrite<std::int64_t[]>(room);
    block_expander expander(block, bytes.get());
    std::int64_t written = 0;
    while (const std::size_t expanded = expander.expand(values.get(), room)) {
        const std::int64_t keep = std::min(static_cast<std::int64_t>(expanded), task.take - written);
        if (keep <= 0) continue;
        const auto keep_bytes = static_cast<std::size_t>(keep * VALUE_BYTES);
        if (!pwrite_all(merged_fd, values.get(), keep_bytes, task.merged_offset + written * VALUE_BYTES)) {
            return copy_failure(path, errno);
        }
        written += keep;
    }
    if (!expander.matches_block()) return damaged;
    return std::nullopt;
}

// Expands every task in parallel. Each worker file is deleted as soon as
// its last block is done, so freeing it overlaps the other work.
std::optional<run_failure> expand_tasks(merge_plan& plan, int merged_fd, run_files& files, int copy_threads)
{
    copy_threads = std::clamp(copy_threads, 1, MAX_COPY_THREADS);
    std::vector<std::atomic<std::int64_t>> tasks_left(plan.sources.size());
    for (const expand_task& task : plan.tasks) tasks_left[task.source].fetch_add(1);
    std::vector<std::optional<run_failure>> failures(plan.tasks.size());
    const auto count = static_cast<std::int64_t>(plan.tasks.size());
#pragma omp parallel for num_threads(copy_threads) schedule(dynamic, 1)
    for (std::int64_t t = 0; t < count; ++t) {
        const expand_task& task = plan.tasks[static_cast<std::size_t>(t)];
        merge_source& source = plan.sources[task.source];
        const std::string& path = files.worker_path(source.worker_index);
        failures[static_cast<std::size_t>(t)] = expand_block_to(task, source, merged_fd, path);
        if (tasks_left[task.source].fetch_sub(1) == 1) {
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

std::optional<run_failure> write_merged_file(merge_plan& plan, run_files& files, int copy_threads,
                                             std::int64_t& last_prime)
{
    const std::int64_t written_count = plan.written_count;
    const std::string& path = files.merged_staging_path();
    const std::int64_t bytes = written_count * VALUE_BYTES;
    run_failure failure;
    const auto fd = create_fresh_file(path, 0666, failure);
    if (!fd) return failure;
    std::optional<run_failure> result = reserve_size(*fd, bytes, path);
    const std::int64_t two = 2;
    if (!result && !pwrite_all(*fd, &two, sizeof two, 0)) result = file_failure("nepodarilo sa zapisat do suboru", path, errno);
    if (!result) result = expand_tasks(plan, *fd, files, copy_threads);
    if (!result && !pread_all(*fd, &last_prime, sizeof last_prime, bytes - VALUE_BYTES)) {
        result = file_failure("nepodarilo sa precitat subor", path, errno);
    }
    auto closed = close_file(*fd, path);
    return result ? result : closed;
}

}  // namespace

merge_outcome merge_worker_files(std::int64_t target_count, const std::vector<worker_file_index>& worker_files,
                                 run_files& files, int copy_threads)
{
    merge_outcome outcome;
    merge_plan plan = plan_tasks(target_count, worker_files);
    for (merge_source& source : plan.sources) {
        if (!outcome.failure) outcome.failure = open_source(source, files.worker_path(source.worker_index));
    }
    if (!outcome.failure && plan.written_count < target_count) {
        outcome.failure = run_failure{"Chyba: pracovne subory obsahuju len " + std::to_string(plan.written_count) + " z " +
                                      std::to_string(target_count) + " pozadovanych prvocisiel"};
    }
    if (!outcome.failure) {
        outcome.failure = write_merged_file(plan, files, copy_threads, outcome.result.last_prime);
        outcome.result.written_count = plan.written_count;
    }
    for (const merge_source& source : plan.sources) {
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
