// The uncached way falls back by itself: the sink writes the first write
// the kernel refuses, and every one after it, through the cache, dropping
// what it wrote as the drop-behind does, so the plan needs no probe of the
// kernel before the run.
#include "write_plan.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "file_sink.hpp"
#include "tunables.hpp"

namespace prvosito {

namespace {

int writers_of(int tuned, int workers)
{
    return tuned > 0 ? std::min(tuned, std::max(workers, 1)) : std::max(workers, 1);
}

}  // namespace

write_way_setting read_write_way_setting()
{
    const char* text = std::getenv(WRITE_WAY_SETTING);
    if (text == nullptr || *text == '\0') return {};
    const std::string_view value = text;
    if (value == "dropbehind") return {write_way::dropbehind, std::nullopt};
    if (value == "uncached") return {write_way::uncached, std::nullopt};
    if (value == "cached") return {write_way::cached, std::nullopt};
    if (value == "direct") return {write_way::direct, std::nullopt};
    return {std::nullopt, run_failure{std::string(WRITE_WAY_SETTING) + " musi byt dropbehind, uncached, cached alebo direct, nie '" +
                                      text + "'."}};
}

write_plan plan_writes(int workers, std::optional<write_way> forced)
{
    const write_way way = forced.value_or(DROP_BEHIND_BY_DEFAULT ? write_way::dropbehind : write_way::uncached);
    switch (way) {
    case write_way::cached:
        return {write_way::cached, 1, WRITE_BLOCK_BYTES, writers_of(MAX_CONCURRENT_WRITES, workers), 0};
    case write_way::direct:
        return {write_way::direct, DIRECT_ROUNDS, DIRECT_WRITE_BLOCK_BYTES, writers_of(DIRECT_WRITERS_AT_ONCE, workers), 0};
    case write_way::dropbehind:
    case write_way::uncached:
        break;
    }
    return {way, SMALL_CACHE_ROUNDS, SMALL_CACHE_WRITE_BLOCK_BYTES, writers_of(SMALL_CACHE_WRITERS_AT_ONCE, workers),
            DROP_BEHIND_BYTES};
}

std::unique_ptr<result_sink> sink_for_plan(const write_plan& plan, const staging_descriptors& file, bool durable)
{
    const std::int64_t write_behind = durable ? WRITE_BEHIND_BYTES : 0;
    if (plan.way == write_way::direct && file.direct_fd >= 0) {
        return std::make_unique<direct_file_sink>(file.fd, file.direct_fd, file.path, plan.block_bytes,
                                                  plan.writers_at_once);
    }
    if (plan.way == write_way::direct) {
        // A file system that takes no direct writes gets the sizes of the page cache's way.
        return std::make_unique<file_sink>(file.fd, file.path, WRITE_BLOCK_BYTES, MAX_CONCURRENT_WRITES,
                                           cache_use{.write_behind_bytes = write_behind});
    }
    const bool uncached = plan.way == write_way::uncached;
    return std::make_unique<file_sink>(file.fd, file.path, plan.block_bytes, plan.writers_at_once,
                                       cache_use{uncached, plan.drop_behind_bytes, write_behind});
}

}  // namespace prvosito
