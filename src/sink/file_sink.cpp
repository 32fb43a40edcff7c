// The file sinks are thin: how bytes reach the disk is the files room's
// (pwrite_all, write_through_pages, start_write_back); what a sink adds is
// the turns, the shape of its writes and a durable run's write-behind,
// which follows each piece's own writes.
#include "file_sink.hpp"

#include <cerrno>
#include <utility>

#include "direct_writes.hpp"
#include "durability.hpp"
#include "file_io.hpp"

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
            if (!pwrite_all(sink_.fd_, data, bytes, offset)) return write_failure(sink_.path_, errno);
        }
        if (written_to_ < 0) behind_from_ = offset;
        written_to_ = offset + static_cast<std::int64_t>(bytes);
        return start_write_behind(sink_.write_behind_bytes_);
    }

    std::optional<run_failure> finish() override { return start_write_behind(0); }

private:
    // Starts the write-back of what this piece has written since the last
    // start, once that is at least `at_least` bytes.
    std::optional<run_failure> start_write_behind(std::int64_t at_least)
    {
        const std::int64_t pending = written_to_ - behind_from_;
        if (sink_.write_behind_bytes_ == 0 || written_to_ < 0 || pending == 0 || pending < at_least) return std::nullopt;
        const std::int64_t from = std::exchange(behind_from_, written_to_);
        return start_write_back(sink_.fd_, from, pending, sink_.path_);
    }

    file_sink& sink_;
    std::int64_t behind_from_ = 0;  // the first byte written whose write-back is not yet started
    std::int64_t written_to_ = -1;  // the end of the bytes written so far; -1 before the first write
};

file_sink::file_sink(int fd, std::string path, std::int64_t block_bytes, int writers_at_once,
                     std::int64_t write_behind_bytes)
    : fd_(fd),
      path_(std::move(path)),
      block_bytes_(block_bytes),
      write_behind_bytes_(write_behind_bytes),
      turns_(writers_at_once)
{
}

write_shape file_sink::shape() const
{
    return {8, block_bytes_};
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
