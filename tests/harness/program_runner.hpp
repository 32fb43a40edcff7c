// Runs the built program as a child process for the end-to-end tests: a fresh
// working folder per test, piped standard input, captured standard output and
// standard error, and a controlled environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace prvosito_test {

// A new, empty folder under the system's temporary directory; it is removed
// together with everything in it when the object goes out of scope.
class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Names of the folder's entries, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

// The whole content of a file; throws std::runtime_error if it cannot be read.
std::string read_file_bytes(const std::filesystem::path& file);

// Environment changes for the child: a value sets the variable, std::nullopt
// removes it. Every variable not named here is inherited from the test.
using env_overrides = std::map<std::string, std::optional<std::string>>;

struct run_result {
    std::string out;                 // everything the program wrote to standard output
    std::string err;                 // everything it wrote to standard error
    std::optional<int> exit_code;    // set when the program exited by itself
    std::optional<int> term_signal;  // set when a signal ended it
    bool timed_out = false;          // the runner gave up waiting and killed it
};

// A readable account of how a run ended, for failure messages.
std::string describe_end(const run_result& result);

// Long enough for the largest run even in a sanitizer build; it only guards
// against a program that hangs and never judges speed.
inline constexpr std::chrono::milliseconds generous_timeout = std::chrono::minutes(8);

// The absolute path of the program under test.
std::filesystem::path program_under_test();

// A started program. Standard output and standard error are drained together
// with poll, so a program that writes a lot to either cannot block on a full
// pipe while the test waits for the other.
class running_program {
public:
    // Starts `program` with `folder` as its working directory. `stdin_text` is
    // fed to its standard input, which is then closed (end of input), unless
    // `keep_stdin_open` asks to leave it open until close_stdin() or wait().
    // `args` follow the program's name on its command line. The descriptors
    // in `closed_in_child` (0, 1 or 2) are closed in the child before it
    // starts, as `>&-` in a shell does.
    running_program(const std::filesystem::path& folder, std::string stdin_text,
                    const env_overrides& env, bool keep_stdin_open = false,
                    const std::filesystem::path& program = program_under_test(),
                    const std::vector<std::string>& args = {}, const std::vector<int>& closed_in_child = {});
    ~running_program();  // kills and reaps a program that is still running
    running_program(const running_program&) = delete;
    running_program& operator=(const running_program&) = delete;

    // Reads standard output until it contains `needle`; false if the output
    // ended or the timeout passed first.
    bool read_stdout_until(std::string_view needle,
                           std::chrono::milliseconds timeout = generous_timeout);
    const std::string& stdout_so_far() const { return out_; }

    // Adds `text` to the program's input (which must still be open).
    void feed_stdin(std::string_view text);

    // Ends the program's input once the pending text has been written.
    void close_stdin();

    // Stops reading the program's standard output, as a reader that goes
    // away does: its further writes there fail with EPIPE (or SIGPIPE).
    void close_stdout();

    // Sends a signal to the program, unless it has already been reaped.
    void send_signal(int signal_number);

    // Ends the input, collects all output and waits for the program to end;
    // kills it if that takes longer than `timeout`.
    run_result wait(std::chrono::milliseconds timeout = generous_timeout);

private:
    using clock = std::chrono::steady_clock;

    // Moves data through the pipes until `needle` (if given) is in the output,
    // both output pipes have ended, or the deadline passes.
    void pump(clock::time_point deadline, std::optional<std::string_view> needle);
    void write_pending_input();
    bool try_reap(bool block);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string in_;
    std::size_t in_written_ = 0;
    bool keep_stdin_open_ = false;
    std::string out_;
    std::string err_;
};

// Runs the program to its end, with `args` on its command line: input fed
// and then closed, output collected.
run_result run_program(const std::filesystem::path& folder, std::string_view stdin_text,
                       const env_overrides& env = {}, const std::vector<std::string>& args = {});

// Runs `program` with `args` to its end, with empty input.
run_result run_command(const std::filesystem::path& folder, const std::filesystem::path& program,
                       const std::vector<std::string>& args, const env_overrides& env = {});

}  // namespace prvosito_test
