/*
 * Runs a program as a child process in a folder of its own, feeds its standard input and collects
 * both outputs through pipes, then reports how it ended. The running_program constructor spawns
 * the child and sends what input the pipe takes at once; pump, called by read_stdout_until and
 * wait, moves the rest in one poll loop, so neither side stalls on a full pipe. The descriptors,
 * the unsent input and the reaped flag are shared by these methods, with -1 marking a closed
 * descriptor. wait closes the input, drains the outputs until the deadline and kills a child that
 * is still running. The free functions at the end do all this in one call.
 */
#include "program_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace prvosito_test {

namespace {

// The default argument reads errno at each call, so nothing that may change errno can stand
// between the failed call and this one.
[[noreturn]] void throw_errno(const char* what, int error = errno)
{
    throw std::system_error(error, std::generic_category(), what);
}

// Setting the descriptor to -1 makes a second call harmless and takes it out of the poll set in
// pump.
void close_fd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The test's own environment with the overrides applied, as "NAME=value" strings.
std::vector<std::string> child_environment(const env_overrides& overrides)
{
    std::map<std::string, std::string> vars;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        // Only the first '=' splits, so "A=b=c" gives the name A and the value "b=c". If a name
        // occurs twice, emplace keeps the first entry.
        vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    for (const auto& [name, value] : overrides) {
        if (value) {
            vars[name] = *value;
        } else {
            // An override without a value removes the variable; an empty string would leave it set
            // but empty.
            vars.erase(name);
        }
    }
    std::vector<std::string> result;
    result.reserve(vars.size());
    for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
    return result;
}

// Writing to a program that has stopped reading must give EPIPE, not kill the
// test process; the child gets the default action back at spawn.
void ignore_sigpipe_once()
{
    // The static initializer runs once per process, however many programs are started.
    static const bool done = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

}  // namespace

// --- temp_folder -------------------------------------------------------------

temp_folder::temp_folder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "prvosito-e2e-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string.
    if (::mkdtemp(pattern.data()) == nullptr) throw_errno("mkdtemp");
    path_ = pattern;
}

temp_folder::~temp_folder()
{
    // With an error code, a failed removal is not thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> temp_folder::entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order; sorting lets tests compare the names with a sorted
    // list. Subfolders are named but not entered.
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file_bytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened throws instead of reading as empty; has_ended relies on this
    // when a process's /proc entry has vanished.
    if (!in) throw std::runtime_error("cannot open " + file.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + file.string());
    return bytes;
}

std::string describe_end(const run_result& result)
{
    std::ostringstream text;
    // A run that hit its deadline shows two parts, as in "timed out and was killed; terminated by
    // signal 9".
    if (result.timed_out) text << "timed out and was killed; ";
    if (result.exit_code) text << "exit status " << *result.exit_code;
    if (result.term_signal) text << "terminated by signal " << *result.term_signal;
    text << "\nstderr: [" << result.err << "]";
    return text.str();
}

std::filesystem::path program_under_test()
{
    return PRVOSITO_BINARY;
}

// --- running_program ---------------------------------------------------------

running_program::running_program(const std::filesystem::path& folder, std::string stdin_text,
                                 const env_overrides& env, bool keep_stdin_open,
                                 const std::filesystem::path& program,
                                 const std::vector<std::string>& args, const std::vector<int>& closed_in_child)
    : in_(std::move(stdin_text)), keep_stdin_open_(keep_stdin_open)
{
    ignore_sigpipe_once();

    // All ends are close-on-exec; the child gets its copies through dup2,
    // which clears the flag on the new descriptor.
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw_errno("pipe2");
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw_errno("pipe2");
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw_errno("pipe2");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    // The actions run in the order they were added, so these closes come after the three dup2
    // calls and can also take away descriptors 0, 1 or 2.
    for (const int fd : closed_in_child) posix_spawn_file_actions_addclose(&actions, fd);
    // Only the child changes its directory. The exec comes after it, so a relative program path is
    // looked up from `folder`.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    // The child starts as from an interactive shell, whatever the test runner
    // inherited: a CI job may run with SIGINT ignored, for instance.
    for (const int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal_number);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    // Without these flags the two signal sets above would be ignored and the child would inherit
    // the test's mask and ignored signals.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const std::vector<std::string> env_strings = child_environment(env);
    std::vector<char*> envp;
    // The pointers lead into env_strings, which must stay alive and unchanged until posix_spawn
    // returns.
    for (const auto& entry : env_strings) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::string program_text = program.string();
    std::vector<std::string> arg_strings = args;
    std::vector<char*> argv{program_text.data()};
    for (std::string& arg : arg_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const int spawn_error = ::posix_spawn(&pid_, program_text.c_str(), &actions, &attributes, argv.data(),
                                          envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The child's ends had to be closed here first: while the test held a write end of an output
    // pipe, reading it would never report the end.
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (spawn_error != 0) {
        pid_ = -1;
        reaped_ = true;
        // A constructor that throws gets no destructor call, so the pipes are closed by hand.
        close_fd(in_fd_);
        close_fd(out_fd_);
        close_fd(err_fd_);
        // posix_spawn returns its error number instead of setting errno.
        throw_errno("posix_spawn", spawn_error);
    }

    // Only the test's end of the input pipe is non-blocking, so feeding the
    // input never stalls the draining of the output pipes.
    ::fcntl(in_fd_, F_SETFL, ::fcntl(in_fd_, F_GETFL) | O_NONBLOCK);
    write_pending_input();
}

running_program::~running_program()
{
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        // The blocking wait after SIGKILL leaves no zombie behind.
        try_reap(true);
    }
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
}

// Sends as much as the pipe takes and remembers the position in in_written_, so a later call goes
// on from there. Once everything is sent the input is closed, unless it is to be kept open; a
// short input such as "10\n100\n" is therefore sent and closed within the constructor.
void running_program::write_pending_input()
{
    while (in_fd_ >= 0 && in_written_ < in_.size()) {
        const ssize_t n = ::write(in_fd_, in_.data() + in_written_, in_.size() - in_written_);
        if (n > 0) {
            in_written_ += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;  // the pipe is full; poll says when to go on
        } else {
            close_fd(in_fd_);  // the program no longer reads its input
            return;
        }
    }
    if (!keep_stdin_open_) close_fd(in_fd_);
}

// Input still unsent is not lost: the descriptor stays open until a later write from pump has sent
// the rest.
void running_program::close_stdin()
{
    keep_stdin_open_ = false;
    write_pending_input();
}

// Once the input is closed, the added text goes nowhere.
void running_program::feed_stdin(std::string_view text)
{
    in_.append(text);
    write_pending_input();
}

// With the only read end gone, the program's next write to its output meets a broken pipe. Text
// collected earlier stays in out_.
void running_program::close_stdout()
{
    close_fd(out_fd_);
}

// Returns when the needle is in the output, when both outputs have ended or at the deadline;
// callers must check which it was.
void running_program::pump(clock::time_point deadline, std::optional<std::string_view> needle)
{
    while (!(needle && out_.find(*needle) != std::string::npos)) {
        pollfd fds[3];
        nfds_t count = 0;
        // Input is polled only while bytes are unsent, because a pipe with room is always writable
        // and poll would return at once each time.
        if (in_fd_ >= 0 && in_written_ < in_.size()) fds[count++] = {in_fd_, POLLOUT, 0};
        if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
        if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
        if (out_fd_ < 0 && err_fd_ < 0) return;

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) return;
        // A wait lasts at most a second, after which the loop works out the remaining time anew.
        const int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw_errno("poll");
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in_fd_) {
                write_pending_input();
                continue;
            }
            int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
            std::string& sink = fds[i].fd == out_fd_ ? out_ : err_;
            char buffer[65536];
            // One read per readiness report cannot block, though the output pipes are in blocking
            // mode; anything beyond 65536 bytes waits for the next round.
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close_fd(fd);  // end of output
            }
        }
    }
}

// The search covers all output since the start, so a needle that arrived before the call is found
// without waiting.
bool running_program::read_stdout_until(std::string_view needle, std::chrono::milliseconds timeout)
{
    pump(clock::now() + timeout, needle);
    return out_.find(needle) != std::string::npos;
}

// Collects the exit status once and keeps it in status_. Without `block` it returns false while
// the child still runs.
bool running_program::try_reap(bool block)
{
    if (reaped_) return true;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status_, block ? 0 : WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return true;
        }
        if (r == 0) return false;
        if (errno != EINTR) throw_errno("waitpid");
    }
}

void running_program::send_signal(int signal_number)
{
    // After reaping, the system may give the same process id to another process, so no signal is
    // sent then.
    if (!reaped_) ::kill(pid_, signal_number);
}

run_result running_program::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = clock::now() + timeout;
    close_stdin();
    pump(deadline, std::nullopt);

    run_result result;
    // Both output pipes have ended, so the program is finishing; it still gets
    // the rest of the time to do so.
    while (!try_reap(false) && clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The loop above tries to reap before it looks at the clock, so a program that has ended is
    // not counted as timed out, even if a process it started held the outputs open until the
    // deadline.
    if (!reaped_) {
        result.timed_out = true;
        ::kill(pid_, SIGKILL);
        try_reap(true);
    }
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);

    if (WIFEXITED(status_)) result.exit_code = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) result.term_signal = WTERMSIG(status_);
    result.out = out_;
    result.err = err_;
    return result;
}

run_result run_program(const std::filesystem::path& folder, std::string_view stdin_text,
                       const env_overrides& env, const std::vector<std::string>& args)
{
    running_program program(folder, std::string(stdin_text), env, false, program_under_test(), args);
    return program.wait();
}

run_result run_command(const std::filesystem::path& folder, const std::filesystem::path& program,
                       const std::vector<std::string>& args, const env_overrides& env)
{
    // The empty input is closed at once, so the command reads end of file.
    running_program running(folder, "", env, false, program, args);
    return running.wait();
}

}  // namespace prvosito_test
