// The file sinks are thin: how bytes reach the disk is the files room's
// (pwrite_all, pwrite_uncached_all, write_through_pages, start_write_back,
// drop_written); what a sink adds is the turns, the shape of its writes,
// the fall back from uncached writes, and the write-behind and the drop
// behind, which follow each piece's own writes.
#include "file_sink.hpp"

#include <cerrno>
#include <utility>

#include "direct_writes.hpp"
#include "durability.hpp"
#include "file_io.hpp"
#include "uncached_writes.hpp"

namespace prvosito {

namespace {

run_failure write_failure(const std::string& path, int error)
{
    return file_failure("nepodarilo sa zapisat do suboru", path, error);
}

}  // namespace

class file_sink::writer final : public piece_writer {
public:
    explicit writer(file_sink& sink) : sink_(sink) {}

    std::optional<run_failure> write(const void* data, std::size_t bytes, std::int64_t offset) override
    {
        {
            const write_turns::turn turn(sink_.turns_);
            if (!write_at(data, bytes, offset)) return write_failure(sink_.path_, errno);
        }
        if (written_to_ < 0) behind_from_ = started_to_ = dropped_to_ = offset;
        written_to_ = offset + static_cast<std::int64_t>(bytes);
        if (auto failure = start_write_behind(sink_.cache_.write_behind_bytes)) return failure;
        return drop_behind(sink_.cache_.drop_behind_bytes);
    }

    std::optional<run_failure> finish() override
    {
        if (auto failure = start_write_behind(0)) return failure;
        return drop_behind(0);
    }

private:
    // Uncached until the kernel refuses it, then through the cache. The
    // first uncached write is tried by one writer alone, the others waiting
    // for its answer, so that a kernel that refuses them is asked once.
    bool write_at(const void* data, std::size_t bytes, std::int64_t offset)
    {
        if (sink_.cache_.uncached && !sink_.uncached_refused()) {
            std::unique_lock<std::mutex> first;
            if (!sink_.uncached_answered_.load(std::memory_order_acquire)) {
                first = std::unique_lock<std::mutex>(sink_.first_uncached_);
                if (sink_.uncached_refused()) return pwrite_all(sink_.fd_, data, bytes, offset);
            }
            const uncached_write outcome = pwrite_uncached_all(sink_.fd_, data, bytes, offset);
            if (outcome == uncached_write::refused) sink_.refused_.store(true, std::memory_order_relaxed);
            sink_.uncached_answered_.store(true, std::memory_order_release);
            if (outcome != uncached_write::refused) return outcome == uncached_write::written;
        }
        return pwrite_all(sink_.fd_, data, bytes, offset);
    }

    // Starts the write-back of what this piece has written since the last
    // start, once that is at least `at_least` bytes. The drop-behind starts
    // it after every write already, so a durable run leaves it to that.
    std::optional<run_failure> start_write_behind(std::int64_t at_least)
    {
        const std::int64_t pending = written_to_ - behind_from_;
        if (sink_.cache_.write_behind_bytes == 0 || sink_.drops_behind() || written_to_ < 0 || pending == 0 ||
            pending < at_least) {
            return std::nullopt;
        }
        const std::int64_t from = std::exchange(behind_from_, written_to_);
        return start_write_back(sink_.fd_, from, pending, sink_.path_);
    }

    // Where the writes go through the cache, uncached ones refused or never
    // asked for: drops what this piece wrote up to
    // `lag` bytes ago, its write-back started right after it was written
    // and waited for now, so that the cache holds little more than the
    // writes in flight.
    std::optional<run_failure> drop_behind(std::int64_t lag)
    {
        if (!sink_.drops_behind() || written_to_ < 0) return std::nullopt;
        if (written_to_ - started_to_ > 0) {
            if (auto failure = start_write_back(sink_.fd_, started_to_, written_to_ - started_to_, sink_.path_)) return failure;
        }
        started_to_ = written_to_;
        const std::int64_t drop_to = written_to_ - lag;
        if (drop_to <= dropped_to_ || (lag > 0 && drop_to - dropped_to_ < lag)) return std::nullopt;
        if (!drop_written(sink_.fd_, dropped_to_, drop_to - dropped_to_)) return write_failure(sink_.path_, errno);
        dropped_to_ = drop_to;
        return std::nullopt;
    }

    file_sink& sink_;
    std::int64_t behind_from_ = 0;  // the first byte written whose write-back is not yet started
    std::int64_t written_to_ = -1;  // the end of the bytes written so far; -1 before the first write
    std::int64_t started_to_ = 0;   // the end of the bytes the drop behind started writing back
    std::int64_t dropped_to_ = 0;   // the end of the bytes dropped from the cache
};

file_sink::file_sink(int fd, std::string path, std::int64_t block_bytes, int writers_at_once, cache_use cache)
    : fd_(fd), path_(std::move(path)), block_bytes_(block_bytes), cache_(cache), turns_(writers_at_once)
{
}

// An uncached write starts the write-back of its pages at once, and a
// write into a page under write-back waits for it: so each write of a
// piece ends on a page border, and the next one never touches its last
// page. The drop-behind likewise drops whole pages only.
write_shape file_sink::shape() const
{
    const bool drops = cache_.uncached || cache_.drop_behind_bytes > 0;
    return {drops ? DIRECT_WRITE_ALIGNMENT : 8, block_bytes_};
}

std::unique_ptr<piece_writer> file_sink::writer_for_piece()
{
    return std::make_unique<writer>(*this);
}

class direct_file_sink::writer final : public piece_writer {
public:
    explicit writer(direct_file_sink& sink) : sink_(sink) {}

    std::optional<run_failure> write(const void* data, std::size_t bytes, std::int64_t offset) override
    {
        const write_turns::turn turn(sink_.turns_);
        if (write_through_pages(sink_.fd_, sink_.direct_fd_, data, bytes, offset)) return std::nullopt;
        return write_failure(sink_.path_, errno);
    }

private:
    direct_file_sink& sink_;
};

direct_file_sink::direct_file_sink(int fd, int direct_fd, std::string path, std::int64_t block_bytes,
                                   int writers_at_once)
    : fd_(fd), direct_fd_(direct_fd), path_(std::move(path)), block_bytes_(block_bytes), turns_(writers_at_once)
{
}

write_shape direct_file_sink::shape() const
{
    return {DIRECT_WRITE_ALIGNMENT, block_bytes_};
}

std::unique_ptr<piece_writer> direct_file_sink::writer_for_piece()
{
    return std::make_unique<writer>(*this);
}

}  // namespace prvosito
