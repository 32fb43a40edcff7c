// A table is worth something only of a prime file, so what the look-ups
// refuse is refused here too, and with their words: a statistics file, a
// first value that is not 2, values out of order, and, since the table
// reads the whole file, a file cut inside a value. The table goes out only
// once it is whole, so a refused file prints nothing on standard output.
#include "gap_table_job.hpp"

#include <string>
#include <variant>

#include "check_job.hpp"
#include "gap_tables.hpp"
#include "job_verdicts.hpp"
#include "look_ups.hpp"
#include "thread_count.hpp"

namespace prvosito {

namespace {

// The job's Slovak name in the accusative, for a refusal for lack of memory.
const char* job_name(gap_table table)
{
    return table == gap_table::maximal_gaps ? "rekordy" : "prve vyskyty";
}

std::string table_text(gap_table table, const gap_places& first_gaps)
{
    return table == gap_table::maximal_gaps ? maximal_gaps_text(maximal_gaps(first_gaps)) : first_gaps_text(first_gaps);
}

}  // namespace

int run_gap_table(const print_gap_table& job)
{
    std::variant<prime_file, int> opened = open_for_look_up(job.path);
    if (const int* status = std::get_if<int>(&opened)) return *status;
    const prime_file& file = std::get<prime_file>(opened);
    if (file.size_bytes() % VALUE_BYTES != 0) {
        return say_no_prime_file(job.path, partial_value_reason(partial_value{file.size_bytes(), file.count() + 1}));
    }
    const auto found = find_first_gaps(file, check_thread_count(), job_name(job.table));
    if (const auto* failure = std::get_if<run_failure>(&found)) return say_failure(*failure, EXIT_UNREADABLE);
    if (const auto* fault = std::get_if<not_ascending>(&found)) {
        return say_disorder(file, out_of_order{fault->index - 1, fault->before, fault->index, fault->found});
    }
    return write_answer(table_text(job.table, std::get<gap_places>(found)));
}

}  // namespace prvosito
