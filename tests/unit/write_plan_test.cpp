// Every way of the write plan writes the same bytes: pieces written by
// several threads at once, in blocks, at offsets that split pages, land
// where they belong whichever sink the plan makes. An uncached sink on a
// file system that refuses uncached writes (tmpfs) falls back at its first
// write and still writes every byte; where the kernel takes them, nothing
// falls back.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "file_sink.hpp"
#include "write_plan.hpp"

using namespace prvosito;

namespace {

namespace fs = std::filesystem;

constexpr int PIECES = 5;
constexpr std::int64_t PIECE_BYTES = 3 * (std::int64_t{1} << 20) + 8 * 37;  // no page border at a piece's end

// The value at byte `offset`: its own offset, so that any misplaced byte shows.
std::vector<std::int64_t> values_from(std::int64_t offset, std::int64_t bytes)
{
    std::vector<std::int64_t> values(static_cast<std::size_t>(bytes / 8));
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = offset + 8 * static_cast<std::int64_t>(k);
    return values;
}

// Each piece written by a thread of its own, in the sink's blocks.
std::optional<run_failure> write_pieces(result_sink& sink)
{
    std::vector<std::optional<run_failure>> failures(PIECES);
    std::vector<std::thread> writers;
    for (int piece = 0; piece < PIECES; ++piece) {
        writers.emplace_back([&, piece] {
            std::optional<run_failure>& failure = failures[static_cast<std::size_t>(piece)];
            const std::unique_ptr<piece_writer> writer = sink.writer_for_piece();
            const std::int64_t block = std::max<std::int64_t>(sink.shape().block_bytes / 8 * 8, 8);
            const std::int64_t start = piece * PIECE_BYTES;
            for (std::int64_t at = start; at < start + PIECE_BYTES && !failure; at += block) {
                const std::int64_t bytes = std::min(block, start + PIECE_BYTES - at);
                const std::vector<std::int64_t> values = values_from(at, bytes);
                failure = writer->write(values.data(), static_cast<std::size_t>(bytes), at);
            }
            if (!failure) failure = writer->finish();
        });
    }
    for (std::thread& writer : writers) writer.join();
    for (const auto& failure : failures) {
        if (failure) return failure;
    }
    return std::nullopt;
}

std::vector<std::int64_t> read_values(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int64_t> values(bytes.size() / 8);
    std::memcpy(values.data(), bytes.data(), values.size() * 8);
    return values;
}

// Writes the pieces into a new file under `folder` the way `plan` says;
// whether an uncached sink fell back, or empty when it failed.
struct written {
    std::vector<std::int64_t> values;
    bool fell_back = false;
};
written write_with(const write_plan& plan, const fs::path& folder, bool durable)
{
    const fs::path path = folder / "result.bin";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, PIECES * PIECE_BYTES), 0);
    const int direct_fd = plan.way == write_way::direct ? ::open(path.c_str(), O_WRONLY | O_DIRECT) : -1;
    const std::unique_ptr<result_sink> sink = sink_for_plan(plan, {fd, direct_fd, path.string()}, durable);
    const std::optional<run_failure> failure = write_pieces(*sink);
    EXPECT_FALSE(failure) << (failure ? failure_line(*failure) : "");
    const auto* file = dynamic_cast<const file_sink*>(sink.get());
    const bool fell_back = file != nullptr && file->uncached_refused();
    if (direct_fd >= 0) ::close(direct_fd);
    ::close(fd);
    return {read_values(path), fell_back};
}

struct folder_case {
    const char* what;
    fs::path base;
};

}  // namespace

TEST(WritePlan, EveryWayWritesEveryByteInItsPlace)
{
    const std::vector<std::int64_t> expected = values_from(0, PIECES * PIECE_BYTES);
    std::vector<folder_case> folders = {{"the temporary folder", fs::temp_directory_path()}};
    if (fs::is_directory("/dev/shm")) folders.push_back({"tmpfs", "/dev/shm"});
    for (const folder_case& where : folders) {
        for (const std::optional<write_way> way : {std::optional<write_way>{}, std::optional{write_way::dropbehind},
                                                   std::optional{write_way::uncached},
                                                   std::optional{write_way::cached}, std::optional{write_way::direct}}) {
            for (const bool durable : {false, true}) {
                SCOPED_TRACE(std::string(where.what) + ", way " + std::to_string(way ? static_cast<int>(*way) : -1) +
                             (durable ? ", durable" : ""));
                std::string pattern = (where.base / "prvosito-plan-XXXXXX").string();
                ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
                const written result = write_with(plan_writes(3, way), pattern, durable);
                fs::remove_all(pattern);
                EXPECT_EQ(result.values, expected);
            }
        }
    }
}

TEST(WritePlan, AnUncachedSinkFallsBackOnlyWhereUncachedWritesAreRefused)
{
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
    std::string pattern = "/dev/shm/prvosito-plan-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const written on_tmpfs = write_with(plan_writes(2, write_way::uncached), pattern, false);
    fs::remove_all(pattern);
    EXPECT_TRUE(on_tmpfs.fell_back) << "tmpfs took uncached writes";
    EXPECT_EQ(on_tmpfs.values, values_from(0, PIECES * PIECE_BYTES));
}

TEST(WritePlan, TheSettingNamesAWayOrNothing)
{
    struct setting_case {
        const char* text;  // nullptr: unset
        std::optional<write_way> way;
        bool refused;
    };
    const std::vector<setting_case> cases = {
        {nullptr, std::nullopt, false},        {"", std::nullopt, false},
        {"uncached", write_way::uncached, false}, {"cached", write_way::cached, false},
        {"dropbehind", write_way::dropbehind, false}, {"drop-behind", std::nullopt, true},
        {"direct", write_way::direct, false},  {"Direct", std::nullopt, true},
        {" direct", std::nullopt, true},       {"o_direct", std::nullopt, true},
    };
    for (const setting_case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(unset)");
        if (c.text == nullptr) {
            ::unsetenv(WRITE_WAY_SETTING);
        } else {
            ::setenv(WRITE_WAY_SETTING, c.text, 1);
        }
        const write_way_setting setting = read_write_way_setting();
        EXPECT_EQ(setting.way, c.way);
        EXPECT_EQ(setting.failure.has_value(), c.refused);
    }
    ::unsetenv(WRITE_WAY_SETTING);
}
