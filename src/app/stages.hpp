// The stages of a run that prvosito and prvosito-mpi go through in the
// same words: the folder taken, the checks before any file is written,
// the staging file's sink, and the end of a run, successful or not (the
// statistics, the publication, the report and the exit pause, or the
// removal of the run's files). prvosito runs them in one process;
// prvosito-mpi runs them on its first process, between the exchanges with
// the others, so that both say and leave exactly the same.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "prvosito_arguments.hpp"
#include "gap_tally.hpp"
#include "report.hpp"
#include "result_sink.hpp"
#include "run_failure.hpp"
#include "run_files.hpp"

namespace prvosito {

// One run per folder: a second run started here stops before it touches
// anything, and a run with the folder to itself removes what killed runs
// left (prvosito-mpi's too), settling a publication they interrupted as
// its own would be made: durably for a `durable` run.
std::optional<run_failure> take_the_folder(bool durable);
// Refuses a run whose files cannot fit, before any of them is written: the
// prime file's bytes and the statistics file's most.
std::optional<run_failure> check_disk_space_for(std::int64_t target_count);
// Fails when a result name is taken by what a rename cannot replace.
std::optional<run_failure> check_result_names();

// While the run's files exist: an interrupt, or libgomp ending the
// process, removes them first.
void arm_run_cleanup(run_files& files);

// How a run of `workers` writes its result, chosen by its size: a result
// the page cache takes at memory speed is written through it in small
// blocks, a few writers at a time, each worker's slice whole; a larger one
// (against the memory the page cache may take) in the way measured best
// for such a result (tunables.hpp), in rounds of pieces so that the
// workers write near one place.
struct write_plan {
    bool large = false;        // larger than the page cache takes at memory speed
    bool past_cache = false;   // whole pages past the page cache (O_DIRECT)
    int rounds = 1;            // pieces per slice
    std::int64_t block_bytes = 0;
    int writers_at_once = 0;
};
write_plan plan_writes(std::int64_t result_bytes, int workers);

// The sink the workers write the staging prime file through, as `plan`
// says: past the page cache where it asks for that and the file system
// took the second descriptor, else through the cache, with a durable
// run's write-behind.
std::unique_ptr<result_sink> staging_sink(const run_files& files, const run_options& options, const write_plan& plan);
// Closes the staging prime file once the workers are done; a durable run
// first waits until its data are on the disk.
std::optional<run_failure> close_staged_result(run_files& files, const run_options& options);

// The end of a run whose sieve succeeded: a note when the runtime started
// fewer workers than asked for, the statistics, both results put in
// place (a durable run's on the disk, names and all), the report, the
// folder let go, and the exit pause after the dialogue; the exit status.
int finish_run(const gap_histogram& gap_counts, const result_summary& summary, int started_workers,
               int requested_workers, double start_time, run_files& files, const run_options& options);
// Removes the run's files and says why the run failed; the exit status.
int fail_run(const run_failure& failure, run_files& files);

// The command line of `program`: --help and --version answer at once, and
// what is neither --fsync nor a job is refused. Prints the answer when
// `print` is set; empty when the run goes on, with what the arguments ask
// of it in `options`.
std::optional<int> answer_arguments(int argc, char** argv, run_options& options, std::string_view program,
                                    bool print = true);

}  // namespace prvosito
