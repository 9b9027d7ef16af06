#pragma once

// Child processes: start with arguments, extra environment and a standard-input pipe;
// non-blocking exit check; SIGKILL; or run to completion capturing output and status.

#include "support/result.h"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace cv {

struct ExitStatus {
    std::optional<int> code;   // set when the child exited normally
    std::optional<int> signal; // set when a signal ended it
};

struct SpawnOptions {
    std::string program; // a path, or a name looked up on PATH
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> extra_env;
    bool stdin_pipe = false;    // otherwise standard input reads /dev/null
    bool discard_output = true; // otherwise standard output and error are inherited
    // The child gets SIGKILL when the thread that started it ends. Only for children started
    // from threads that live as long as the process (the main thread, the supervisor).
    bool die_with_starter = false;
    // A descriptor of the starter's that the child keeps open under the same number (the
    // starter's copy stays close-on-exec, so no other child inherits it).
    std::optional<int> kept_fd;
    std::optional<std::string> working_dir;
};

// A started child. Move-only; dropping it neither waits for nor kills the process.
class Child {
  public:
    Child() = default;
    Child(pid_t pid, int stdin_fd) : pid_(pid), stdin_fd_(stdin_fd) {}
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }

    // Writes all of `data` to the child's standard input.
    Status write_stdin(std::string_view data);
    // Closes the shell's end of the child's standard input (the child reads end of input).
    void close_stdin();

    // The exit status if the child has ended (it is reaped then), nothing while it runs.
    Result<std::optional<ExitStatus>> try_wait();
    // Waits for the child to end.
    Result<ExitStatus> wait();
    // Sends SIGKILL; does not wait.
    Status kill();

  private:
    // A default or moved-from Child holds none. Its id must never reach kill() or waitpid(): -1
    // there means every process the user may signal, or any child at all.
    bool holds_process() const { return pid_ > 0; }

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::optional<ExitStatus> reaped_;
};

Result<Child> spawn(const SpawnOptions& options);

struct Captured {
    ExitStatus status;
    std::string out;
    std::string err;
    bool timed_out = false; // the child was killed at the time limit
};

// Runs a program to completion with standard input at end of file, capturing both output
// streams in full. With a time limit the child is killed when it runs longer; a stop requested
// on `stop` kills it at once.
Result<Captured> run_captured(const std::string& program, const std::vector<std::string>& args,
                              std::optional<std::chrono::milliseconds> limit = std::nullopt,
                              const std::stop_token& stop = {});

// Looks a program name up on PATH the way execvp would; a name with a "/" is returned as is.
std::optional<std::string> find_on_path(const std::string& program);

} // namespace cv
