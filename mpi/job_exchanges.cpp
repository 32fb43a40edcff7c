// Every exchange is collective on MPI_COMM_WORLD, so every process calls
// them in the same order; the first process is the root of each.
#include "job_exchanges.hpp"

#include <climits>
#include <utility>

#include "slicing.hpp"

namespace prvosito {

namespace {

// Carries one run's state between processes over MPI: answers, text, words and the exit status go
// out from LEAD, while counts and gaps are reduced back to it. Data of unknown length travels as a
// length first and then the bytes, so that receivers can size their buffers. A step that can fail
// locally passes through agree_on_failure before the next exchange, as place_pieces_together does,
// since a process that left alone would keep the others waiting in a collective call.
constexpr int LEAD = 0;

}  // namespace

std::optional<run_failure> agree_on_failure(const mpi_world& world, const std::optional<run_failure>& local)
{
    // A process without a failure offers world.size(), which is above every rank, so the minimum
    // is the lowest failing rank. With 4 processes where ranks 1 and 3 fail, the offers are 4, 1,
    // 4, 3 and the result is 1; if none fails it is 4.
    const int mine = local ? world.rank() : world.size();
    int first = world.size();
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first == world.size()) return std::nullopt;
    // Only the chosen rank keeps its own failure; another process that failed too starts empty and
    // takes the broadcast one. The root of both broadcasts is therefore this rank, not LEAD.
    run_failure agreed = local && first == world.rank() ? *local : run_failure{};
    int fields[2] = {static_cast<int>(std::min<std::size_t>(agreed.message.size(), INT_MAX)), agreed.error_number};
    MPI_Bcast(fields, 2, MPI_INT, first, MPI_COMM_WORLD);
    agreed.message.resize(static_cast<std::size_t>(fields[0]));
    MPI_Bcast(agreed.message.data(), fields[0], MPI_CHAR, first, MPI_COMM_WORLD);
    agreed.error_number = fields[1];
    return agreed;
}

void share_answers(run_answers& answers)
{
    // The flag and the percentage are widened to 64 bits so that one broadcast of a single type
    // carries all three.
    std::int64_t fields[3] = {answers.accepted ? 1 : 0, answers.target_count, answers.cpu_percent};
    MPI_Bcast(fields, 3, MPI_INT64_T, LEAD, MPI_COMM_WORLD);
    answers = {fields[0] != 0, fields[1], static_cast<int>(fields[2])};
}

void share_text(std::string& text)
{
    // An MPI count is an int, so the length is capped at INT_MAX. What the other processes held is
    // overwritten.
    int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    MPI_Bcast(&length, 1, MPI_INT, LEAD, MPI_COMM_WORLD);
    text.resize(static_cast<std::size_t>(length));
    MPI_Bcast(text.data(), length, MPI_CHAR, LEAD, MPI_COMM_WORLD);
}

void share_words(std::vector<std::int64_t>& words)
{
    int length = static_cast<int>(std::min<std::size_t>(words.size(), INT_MAX));
    MPI_Bcast(&length, 1, MPI_INT, LEAD, MPI_COMM_WORLD);
    words.resize(static_cast<std::size_t>(length));
    MPI_Bcast(words.data(), length, MPI_INT64_T, LEAD, MPI_COMM_WORLD);
}

int share_status(int status)
{
    MPI_Bcast(&status, 1, MPI_INT, LEAD, MPI_COMM_WORLD);
    return status;
}

worker_shares share_workers(const mpi_world& world, int workers, int max_threads)
{
    const int mine[2] = {workers, max_threads};
    std::vector<int> all(2 * static_cast<std::size_t>(world.size()));
    MPI_Allgather(mine, 2, MPI_INT, all.data(), 2, MPI_INT, MPI_COMM_WORLD);
    worker_shares shares;
    for (int r = 0; r < world.size(); ++r) {
        const int rank_workers = all[2 * static_cast<std::size_t>(r)];
        // The total so far is the sum of the lower ranks' workers, so it must be read before this
        // rank's are added. With 4, 2 and 3 workers, rank 1 gets 4 to 6, the end excluded, and the
        // total is 9.
        if (r == world.rank()) shares.own = {shares.total_workers, shares.total_workers + rank_workers};
        shares.total_workers += rank_workers;
        shares.total_max_threads += all[2 * static_cast<std::size_t>(r) + 1];
    }
    return shares;
}

placement_outcome place_pieces_together(const mpi_world& world, std::int64_t target_count,
                                        const run_slicing& slicing, int threads)
{
    const std::vector<std::int64_t> borders = piece_borders(slicing);
    border_counts own = count_borders(borders_of_part(borders, world.rank(), world.size()), threads);
    if (auto failure = agree_on_failure(world, own.failure)) return {{}, std::move(failure)};
    std::vector<int> part_sizes, part_starts;
    for (int part = 0, start = 0; part < world.size(); ++part) {
        // Each size must equal the number of counts that rank sends, and the starts are their
        // running sum: sizes 3, 3, 2 give starts 0, 3, 6.
        part_sizes.push_back(static_cast<int>(borders_in_part(borders.size(), part, world.size())));
        part_starts.push_back(start);
        start += part_sizes.back();
    }
    std::vector<std::int64_t> counts_by_part(borders.size());
    MPI_Allgatherv(own.counts.data(), static_cast<int>(own.counts.size()), MPI_INT64_T, counts_by_part.data(),
                   part_sizes.data(), part_starts.data(), MPI_INT64_T, MPI_COMM_WORLD);
    return assemble_placement(target_count, slicing, join_part_counts(counts_by_part, world.size()));
}

int processes_on_this_machine()
{
    MPI_Comm machine = MPI_COMM_NULL;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &machine);
    // Stays 1, this process alone, if the split yields no communicator.
    int processes = 1;
    if (machine != MPI_COMM_NULL) {
        MPI_Comm_size(machine, &processes);
        MPI_Comm_free(&machine);
    }
    return processes;
}

job_totals gather_totals(const gap_histogram& gap_counts, const std::vector<worker_outcome>& outcomes,
                         int started_workers)
{
    job_totals totals;
    std::vector<std::int64_t> found, last_values;
    for (const worker_outcome& outcome : outcomes) {
        found.push_back(outcome.found);
        last_values.push_back(outcome.last_value);
    }
    // Sized on every process, though only LEAD's are filled. The reductions go element by element,
    // so outcomes must have the same length and slice order everywhere.
    totals.found.resize(found.size());
    totals.last_values.resize(last_values.size());
    const auto slices = static_cast<int>(found.size());
    MPI_Reduce(gap_counts.data(), totals.gap_counts.data(), GAP_BINS, MPI_INT64_T, MPI_SUM, LEAD, MPI_COMM_WORLD);
    // Each slice has one worker, so the sum is its count, and the largest
    // of the values is its last one (the others' are 0).
    MPI_Reduce(found.data(), totals.found.data(), slices, MPI_INT64_T, MPI_SUM, LEAD, MPI_COMM_WORLD);
    MPI_Reduce(last_values.data(), totals.last_values.data(), slices, MPI_INT64_T, MPI_MAX, LEAD, MPI_COMM_WORLD);
    MPI_Reduce(&started_workers, &totals.started_workers, 1, MPI_INT, MPI_SUM, LEAD, MPI_COMM_WORLD);
    return totals;
}

}  // namespace prvosito
