// The state is process-wide, since a signal handler can reach nothing
// else; the files to remove are recorded when the cleanup is armed.
#include "cleanup.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <pthread.h>
#include <unistd.h>


namespace prvosito {

namespace {

// Sequentially consistent atomics make sure that the hold and the claim
// always see one another.
enum cleanup_state : int { disarmed, armed, cleaning };
std::atomic<int> state{disarmed};
std::atomic<removable_files*> armed_files{nullptr};
std::atomic<int> open_holds{0};
std::atomic<int> open_deferrals{0};
std::atomic<int> deferred_signal{0};
// SIGUSR1 is what a batch system sends ahead of a time limit when asked to
// (sbatch --signal=B:USR1@120): it stops the run as SIGTERM does.
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};

sigset_t cleanup_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : CLEANUP_SIGNALS) sigaddset(&set, signal_number);
    return set;
}

// True for the one caller that is to remove the files, once no hold is
// open. A caller that finds another thread cleaning waits to be ended with
// the process; one that finds the cleanup disarmed has nothing to remove.
// Async-signal-safe.
bool claim_cleanup()
{
    int expected = armed;
    if (state.compare_exchange_strong(expected, cleaning)) {
        while (open_holds.load() != 0) {
        }
        return true;
    }
    if (expected == cleaning) {
        for (;;) ::pause();
    }
    return false;
}

// True when a deferral is open: the signal is kept for its end. The
// deferral is checked again after the signal is kept, so that one ending
// meanwhile either finds the signal or leaves it to this handler.
// Async-signal-safe.
bool defer_signal(int signal_number)
{
    if (open_deferrals.load() == 0) return false;
    deferred_signal.store(signal_number);
    return open_deferrals.load() != 0;
}

const char* runtime_exit_message = nullptr;
int runtime_exit_status = 0;

// The signal raised again ends the process at once, except where a
// sanitizer's runtime holds it back until the handler has returned: so the
// handler leaves errno as it found it, for the code it interrupted.
extern "C" void remove_files_and_die(int signal_number)
{
    const int interrupted_errno = errno;
    if (defer_signal(signal_number)) {
        errno = interrupted_errno;
        return;
    }
    if (claim_cleanup()) armed_files.load()->remove_all_from_signal();
    std::signal(signal_number, SIG_DFL);
    errno = interrupted_errno;
    std::raise(signal_number);
    errno = interrupted_errno;
}

// Runs on the thread that called exit(), before stdio is flushed.
extern "C" void remove_files_on_runtime_exit()
{
    if (runtime_exit_message == nullptr || state.load() != armed) return;
    const sigset_t set = cleanup_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);  // a signal here would wait for this very thread
    if (!claim_cleanup()) return;
    const std::optional<run_failure> removal = armed_files.load()->remove_all();
    std::fflush(stdout);
    const run_failure failure = with_removal_failure(run_failure{runtime_exit_message}, removal);
    std::fprintf(stderr, "%s\n", failure_line(failure).c_str());
    ::_exit(runtime_exit_status);
}

}  // namespace

cleanup_hold::cleanup_hold()
{
    const sigset_t set = cleanup_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    open_holds.fetch_add(1);
    if (state.load() == cleaning) {
        open_holds.fetch_sub(1);
        for (;;) ::pause();  // the cleaning thread ends the process
    }
}

cleanup_hold::~cleanup_hold()
{
    open_holds.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

cleanup_deferral::cleanup_deferral()
{
    open_deferrals.fetch_add(1);
}

cleanup_deferral::~cleanup_deferral()
{
    if (open_deferrals.fetch_sub(1) != 1) return;
    if (const int signal_number = deferred_signal.exchange(0); signal_number != 0) std::raise(signal_number);
}

void arm_interrupt_cleanup(removable_files& files)
{
    armed_files.store(&files);
    state.store(armed);
    struct sigaction action {};
    action.sa_handler = remove_files_and_die;
    action.sa_mask = cleanup_signal_set();  // one cleanup per thread at a time
    for (const int signal_number : CLEANUP_SIGNALS) {
        struct sigaction previous {};
        ::sigaction(signal_number, &action, &previous);
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        if (previous.sa_handler == SIG_IGN) ::sigaction(signal_number, &previous, nullptr);
    }
}

void arm_runtime_exit_cleanup(const char* message, int status)
{
    static const bool registered = std::atexit(remove_files_on_runtime_exit) == 0;
    (void)registered;
    runtime_exit_status = status;
    runtime_exit_message = message;
}

void disarm_interrupt_cleanup()
{
    // A cleanup already under way is left to end the process.
    int expected = armed;
    state.compare_exchange_strong(expected, disarmed);
    runtime_exit_message = nullptr;
}

}  // namespace prvosito
