// The staging result shared by every process of prvosito-mpi, written
// with MPI-IO as a result sink: the workers know only its offsets.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <mpi.h>

#include "mpi_world.hpp"
#include "result_sink.hpp"
#include "run_failure.hpp"

namespace prvosito {

// The staging result opened by every process, written at known offsets
// with independent (not collective) writes: a process writes when its
// workers have values, never waiting for the others. Open MPI's I/O lets
// one call at a time through a file handle, so a process whose library
// allows threads at once opens the file once per concurrent writer and
// lends each write a free handle: one handle would make every process
// write like a single thread.
class shared_result final : public result_sink {
public:
    // Not closed by a destructor: closing is collective, and after a
    // failed open some processes may hold the file and others not.
    explicit shared_result(const mpi_world& world) : world_(world) {}
    shared_result(const shared_result&) = delete;
    shared_result& operator=(const shared_result&) = delete;

    // Collective: opens `path`, which the first process created, once for
    // each of this process's `writers` that may write at once (as often
    // as the process with the most, so that every process opens alike).
    std::optional<run_failure> open(const std::string& path, int writers);
    // Collective: waits until this process's writes are on the disk
    // (MPI_File_sync on every handle), for a durable run.
    std::optional<run_failure> sync();
    // Collective: closes the file, reporting a failed close.
    std::optional<run_failure> close();
    // Writes as prvosito does through the page cache; a write waits for a
    // free handle.
    write_shape shape() const override;
    std::unique_ptr<piece_writer> writer_for_piece() override;

private:
    class writer;
    // Writes `bytes` at `offset` through a borrowed handle, or returns
    // false with errno set.
    bool write_at(const void* data, std::size_t bytes, std::int64_t offset);
    MPI_File borrow_handle();
    void return_handle(MPI_File handle);

    const mpi_world& world_;
    std::vector<MPI_File> handles_;  // all that are open
    std::vector<MPI_File> free_;     // those no write holds; under lending_
    std::mutex lending_;
    std::condition_variable returned_;
    std::string path_;  // for messages
};

}  // namespace prvosito
