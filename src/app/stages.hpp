// The stages of a run that every build of the generator goes through in
// the same words: the two questions, the checks before the folder is
// touched, the statistics and the publication, the report, the exit pause
// and the failure line. prvosito runs them in one process; prvosito-mpi
// runs the same stages on its first process, between the exchanges with
// the others, so that both say and leave exactly the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "file_io.hpp"
#include "placement.hpp"
#include "run_files.hpp"
#include "worker.hpp"

namespace prvosito {

inline constexpr int EXIT_REJECTED = 1;    // an input was refused
inline constexpr int EXIT_RUN_FAILED = 2;  // the run could not be completed

// The failure's line on standard error, after what the console already holds.
void say_failure(const run_failure& failure);

// The banner, and then, before the first question, a folder where another
// run is under way refused at once with the line take_the_folder() would
// give after the answers. Only a courtesy: the folder is taken for the run
// once both answers are accepted, as before.
std::optional<run_failure> open_the_dialogue();

// The banner's two questions. An empty answer means the input was refused
// (and the refusal, if any, was printed): the run ends with EXIT_REJECTED.
std::optional<std::int64_t> ask_target_count();
std::optional<int> ask_cpu_percent();

// Refuses a worker count the run cannot start before the allocation line
// claims it.
std::optional<run_failure> check_worker_budget(std::int64_t workers, int max_threads);
// Refuses a run whose files cannot fit before any of them is written.
std::optional<run_failure> check_disk_space(std::int64_t target_count);
// The refusal's line for `needed` bytes against `free` (fewer): both in
// GB, with as many decimals as show them apart, two at least.
std::string disk_space_refusal(std::uint64_t needed, std::uint64_t free);
// One run per folder, and what killed runs left is removed.
std::optional<run_failure> take_the_folder();
// Fails when a result name cannot be replaced.
std::optional<run_failure> check_result_names();

// What the parallel region leaves: the gaps and outcomes of this
// process's slices, and the first failure among them.
struct sieve_run {
    gap_histogram gap_counts{};
    int started_workers = 0;
    std::vector<worker_outcome> outcomes;  // one per piece of the run; this process's filled
    std::optional<run_failure> failure;
};

// The staging prime file as the workers write it: a durable run's workers
// start its write-back as they go.
result_file staged_result(const run_files& files, const run_options& options);
// Closes the staging prime file once the workers are done; a durable run
// first waits until its data are on the disk.
std::optional<run_failure> close_staged_result(run_files& files, const run_options& options);

// The one parallel region: the worker of every piece of `share` writes its
// values straight into `result`, at the place the placement gives it;
// `peers` stops it early when another process sharing the run fails. The
// gaps include those across the borders between the pieces of a slice.
sieve_run run_parallel_sieve(const run_slicing& slicing, const std::vector<std::int32_t>& base_primes,
                             const result_placement& placement, const result_file& result, slice_share share = {},
                             peer_stop peers = {});
// The odd primes each piece's worker found, in piece order.
std::vector<std::int64_t> found_per_slice(const std::vector<worker_outcome>& outcomes);

// What the report shows of the prime file.
struct result_summary {
    std::int64_t written_count = 0;
    std::int64_t last_prime = 0;
};

// While the run's files exist: an interrupt, or libgomp ending the
// process, removes them first.
void arm_run_cleanup(run_files& files);

// The end of a run whose sieve succeeded: a note when the runtime started
// fewer workers than asked for, the statistics, both results put in
// place (a durable run's on the disk, names and all), the report, the
// folder let go, and the exit pause; the exit status.
int finish_run(const gap_histogram& gap_counts, const result_summary& summary, int started_workers,
               int requested_workers, double start_time, run_files& files, const run_options& options);
// Removes the run's files and says why the run failed; the exit status.
int fail_run(const run_failure& failure, run_files& files);

// --help and --version answer at once; any argument but --fsync is
// refused. Prints the answer when `print` is set; empty when the run goes
// on, with what the arguments ask of it in `options`.
std::optional<int> answer_arguments(int argc, char** argv, run_options& options, bool print = true);

}  // namespace prvosito
