// The split of a write past the page cache: only whole pages may go to the
// direct descriptor (the disk refuses anything else, and a refusal would
// quietly send the whole write through the page cache again), and every
// byte must go to exactly one of the two. Two different files stand for
// the two descriptors here, so that each shows what it was given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "direct_writes.hpp"
#include "working_folder.hpp"

namespace {

using prvosito::DIRECT_WRITE_ALIGNMENT;

constexpr std::int64_t PAGE = DIRECT_WRITE_ALIGNMENT;

std::string file_bytes(const char* name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct split_case {
    const char* name;
    std::int64_t offset;
    std::int64_t bytes;
    std::int64_t pages_from;  // the part the direct descriptor must get
    std::int64_t pages_to;
};

TEST(DirectWrites, SendOnlyWholePagesPastThePageCache)
{
    const split_case cases[] = {
        {"inside one page", 8, 800, 0, 0},
        {"ending on a page", PAGE - 16, 16, 0, 0},
        {"whole pages", PAGE, 3 * PAGE, PAGE, 4 * PAGE},
        {"a head, pages and a tail", 4 * PAGE - 24, 2 * PAGE + 56, 4 * PAGE, 6 * PAGE},
        {"crossing one border only", PAGE - 8, 16, PAGE, PAGE},
        {"a head and whole pages", 2 * PAGE + 8, 2 * PAGE - 8, 3 * PAGE, 4 * PAGE},
        {"whole pages and a tail", 0, PAGE + 8, 0, PAGE},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.name);
        working_folder folder;
        const int buffered = ::open("buffered", O_RDWR | O_CREAT | O_TRUNC, 0600);
        const int direct = ::open("direct", O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(buffered, 0);
        ASSERT_GE(direct, 0);
        // The source lies as far past a page of memory as the offset past a page of the file.
        std::vector<char> memory(static_cast<std::size_t>(c.bytes + 3 * PAGE));
        const auto address = reinterpret_cast<std::uintptr_t>(memory.data());
        char* const source = memory.data() + (PAGE - static_cast<std::int64_t>(address % PAGE)) + c.offset % PAGE;
        for (std::int64_t k = 0; k < c.bytes; ++k) source[k] = static_cast<char>('a' + k % 26);

        ASSERT_TRUE(prvosito::write_through_pages(buffered, direct, source, static_cast<std::size_t>(c.bytes), c.offset));
        ::close(buffered);
        ::close(direct);

        const std::string via_cache = file_bytes("buffered");
        const std::string via_direct = file_bytes("direct");
        const std::int64_t end = c.offset + c.bytes;
        for (std::int64_t at = c.offset; at < end; ++at) {
            const bool direct_part = at >= c.pages_from && at < c.pages_to;
            const std::string& got = direct_part ? via_direct : via_cache;
            const std::string& other = direct_part ? via_cache : via_direct;
            ASSERT_LT(at, static_cast<std::int64_t>(got.size())) << "byte " << at << " not written";
            ASSERT_EQ(got[static_cast<std::size_t>(at)], source[at - c.offset]) << "byte " << at;
            if (at < static_cast<std::int64_t>(other.size())) {
                ASSERT_EQ(other[static_cast<std::size_t>(at)], '\0') << "byte " << at << " written twice";
            }
        }
        EXPECT_EQ(static_cast<std::int64_t>(via_direct.size()), c.pages_to > c.pages_from ? c.pages_to : 0);
    }
}

TEST(DirectWrites, WithoutADirectDescriptorGoThroughThePageCache)
{
    working_folder folder;
    const int fd = ::open("only", O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string text(static_cast<std::size_t>(2 * PAGE), 'x');
    ASSERT_TRUE(prvosito::write_through_pages(fd, -1, text.data(), text.size(), 0));
    ::close(fd);
    EXPECT_EQ(file_bytes("only"), text);
}

}  // namespace
