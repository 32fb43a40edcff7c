// The memory limit of the cgroups a process is in, read from a tree of the
// kernel's files made by the test: cgroup v2 and v1, nested cgroups whose
// ancestors set the limit, a container's namespace, and what counts as no
// limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "memory_size.hpp"
#include "working_folder.hpp"

using namespace prvosito;

namespace {

namespace fs = std::filesystem;

// The shift is done in 64 bits because the cases need multiples such as 4 * GIB, 4294967296, which
// a 32-bit int cannot hold.
constexpr std::int64_t GIB = std::int64_t{1} << 30;

// The files of one case, by their paths under the tree's root.
using tree = std::map<std::string, std::string>;

// Lays the files out under the current folder and asks for the limit with that folder in the place
// of the root directory, so a case sees its own /proc and /sys.
std::optional<std::int64_t> limit_of(const tree& files)
{
    const working_folder folder;
    const fs::path root = fs::current_path();
    for (const auto& [path, text] : files) {
        // The leading slash has to go: joining root with an absolute path gives the absolute path
        // alone, which would aim the writes at the machine's own /proc and /sys.
        fs::create_directories((root / path.substr(1)).parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this line,
        // before the limit is read.
        std::ofstream(root / path.substr(1)) << text;
    }
    return cgroup_memory_limit(root.string());
}

// The fourth field is the mount's root within the cgroup tree and the fifth its mount point. With
// a root of / the cgroup /a/b lies at /sys/fs/cgroup/a/b.
const std::string v2_mount = "46 36 0:42 / /sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw\n";
// A v1 mount names its controllers in the options at the end of the line; a mount with cpu alone
// gives no limit, even with a limit file in it.
const std::string v1_mount = "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";

TEST(CgroupMemoryLimit, IsTheLowestAlongTheCgroupsAncestors)
{
    struct limit_case {
        const char* what;
        tree files;
        // Empty when no file gives a limit that applies to the cgroup.
        std::optional<std::int64_t> limit;
    };
    // The first case goes from b, which says max, up to its parent, which gives 4294967296, or 4
    // GiB. In the v1 case the top holds 2^63 - 4096, so the 1 GiB below it wins. The doubled
    // backslash puts a literal \040 into mountinfo, which must be turned back into the space of
    // "cg two". The cgroup /elsewhere is not below the mount's root /inner, so the 1 GiB at that
    // mount point must not be applied to it.
    const std::vector<limit_case> cases = {
        {"v2, set by a parent",
         {{"/proc/self/cgroup", "0::/a/b\n"},
          {"/proc/self/mountinfo", v2_mount},
          {"/sys/fs/cgroup/a/b/memory.max", "max\n"},
          {"/sys/fs/cgroup/a/memory.max", "4294967296\n"}},
         4 * GIB},
        {"v2, the lower of a cgroup and its parent",
         {{"/proc/self/cgroup", "0::/a/b\n"},
          {"/proc/self/mountinfo", v2_mount},
          {"/sys/fs/cgroup/a/b/memory.max", "1073741824\n"},
          {"/sys/fs/cgroup/a/memory.max", "4294967296\n"}},
         GIB},
        {"v2 in a container's namespace: the mount is the cgroup",
         {{"/proc/self/cgroup", "0::/\n"},
          {"/proc/self/mountinfo", v2_mount},
          {"/sys/fs/cgroup/memory.max", "2147483648\n"}},
         2 * GIB},
        {"v1, unlimited above",
         {{"/proc/self/cgroup", "5:devices:/\n4:memory:/x\n0::/\n"},
          {"/proc/self/mountinfo", v1_mount},
          {"/sys/fs/cgroup/memory/x/memory.limit_in_bytes", "1073741824\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         GIB},
        {"v1 with the memory controller beside another",
         {{"/proc/self/cgroup", "4:cpu,memory:/x\n"},
          {"/proc/self/mountinfo", "40 36 0:36 / /sys/fs/cgroup/cpu,memory rw - cgroup cgroup rw,cpu,memory\n"},
          {"/sys/fs/cgroup/cpu,memory/x/memory.limit_in_bytes", "3221225472\n"}},
         3 * GIB},
        {"both, the lower wins",
         {{"/proc/self/cgroup", "4:memory:/x\n0::/y\n"},
          {"/proc/self/mountinfo", v1_mount + v2_mount},
          {"/sys/fs/cgroup/memory/x/memory.limit_in_bytes", "3221225472\n"},
          {"/sys/fs/cgroup/y/memory.max", "2147483648\n"}},
         2 * GIB},
        {"a mount point with a space, as mountinfo escapes it",
         {{"/proc/self/cgroup", "0::/a\n"},
          {"/proc/self/mountinfo", "46 36 0:42 / /cg\\040two rw - cgroup2 cgroup2 rw\n"},
          {"/cg two/a/memory.max", "1073741824\n"}},
         GIB},
        {"no limit anywhere",
         {{"/proc/self/cgroup", "0::/a\n"}, {"/proc/self/mountinfo", v2_mount}, {"/sys/fs/cgroup/a/memory.max", "max\n"}},
         std::nullopt},
        {"a cgroup outside the mount's root",
         {{"/proc/self/cgroup", "0::/elsewhere\n"},
          {"/proc/self/mountinfo", "46 36 0:42 /inner /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"/sys/fs/cgroup/memory.max", "1073741824\n"}},
         std::nullopt},
        {"v1 without the memory controller mounted",
         {{"/proc/self/cgroup", "4:memory:/x\n"},
          {"/proc/self/mountinfo", "37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"},
          {"/sys/fs/cgroup/cpu/x/memory.limit_in_bytes", "1073741824\n"}},
         std::nullopt},
        {"a limit file that says no number",
         {{"/proc/self/cgroup", "0::/a\n"}, {"/proc/self/mountinfo", v2_mount}, {"/sys/fs/cgroup/a/memory.max", "lots\n"}},
         std::nullopt},
        {"no cgroup files at all", {}, std::nullopt},
    };
    for (const limit_case& c : cases) EXPECT_EQ(limit_of(c.files), c.limit) << c.what;
}

}  // namespace
