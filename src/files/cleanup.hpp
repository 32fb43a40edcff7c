// The cleanup of an interrupted run: SIGINT, SIGTERM, SIGHUP and SIGUSR1, and an
// exit() the program did not decide (libgomp ends the process with
// exit(1) when it cannot start a thread), remove the run's files first.
//
// The cleanup may run on any thread. It first claims the state (armed ->
// cleaning), then waits until no thread is inside a cleanup_hold, and only
// then removes the files. A thread that creates or renames a file does it
// inside a hold: the cleanup signals wait on that thread meanwhile, and a
// hold that finds the cleanup already claimed creates nothing and waits
// for the process to end. So an interrupt removes everything a run
// created, whenever it comes.
#pragma once

#include <csignal>
#include <optional>

#include "run_failure.hpp"

namespace prvosito {

// What a cleanup removes: the files of the run that armed it (run_files),
// known here by what the cleanup asks of them alone, so that the cleanup
// sits below the files it removes.
class removable_files {
public:
    // Removes every file of the run that exists; a file that stays is a failure.
    virtual std::optional<run_failure> remove_all() = 0;
    // The same from a signal handler: async-signal-safe.
    virtual void remove_all_from_signal() noexcept = 0;

protected:
    ~removable_files() = default;
};

// Held while a file of the run is created or renamed: the cleanup signals
// are blocked on this thread, and a cleanup on another thread waits for
// the hold's end. Only system calls may run inside, so that the hold never
// waits on a lock (malloc's, say) that an interrupted thread holds.
class cleanup_hold {
public:
    cleanup_hold();
    ~cleanup_hold();
    cleanup_hold(const cleanup_hold&) = delete;
    cleanup_hold& operator=(const cleanup_hold&) = delete;

private:
    sigset_t previous_{};
};

// Held around a library call that may create a file of the run but takes
// locks of its own (MPI-IO's open, which allocates), so that it cannot
// run inside a hold: a cleanup signal that comes meanwhile, on any
// thread, is kept rather than acted upon, and raised again on this thread
// once the deferral ends. The cleanup knows the file's name before the
// call, so when it then runs, the file the call made (or did not make) is
// removed, and no file can appear after the cleanup as it could were the
// signal acted upon while the call was still creating. The interrupted
// thread returns from the handler, so no lock it holds stays taken.
class cleanup_deferral {
public:
    cleanup_deferral();
    ~cleanup_deferral();
    cleanup_deferral(const cleanup_deferral&) = delete;
    cleanup_deferral& operator=(const cleanup_deferral&) = delete;
};

// While armed, SIGINT, SIGTERM, SIGHUP and SIGUSR1 remove `files` and then end the
// process by the same signal, so the exit status is the conventional one.
// A signal that arrives while another thread is already removing the files
// waits for that thread to end the process. A signal the caller chose to
// ignore (nohup, a background job) stays ignored.
void arm_interrupt_cleanup(removable_files& files);
// While armed, a call of exit() also removes the files, then says
// `message` as a failure's line (with the lead, and what could not be
// removed) on standard error and ends the process with `status`. Arm
// after arm_interrupt_cleanup.
void arm_runtime_exit_cleanup(const char* message, int status);
// Disarms both: the run's files are settled.
void disarm_interrupt_cleanup();

}  // namespace prvosito
