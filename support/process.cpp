/*
 * Starts child processes and follows them to their end. Both spawn and run_captured resolve the
 * program, build an ExecPlan and call fork_exec, which sets up the child's descriptors and reports
 * a failed start as an error. From there spawn hands the process id and the pipe to a Child, whose
 * methods share the cached exit status, while run_captured reads both output streams itself and
 * reaps the process before it returns. Pipe ends are close-on-exec and are closed by their owner,
 * which is what lets a reader see end of file.
 */
#include "support/process.h"

#include "support/exec_report.h"
#include "support/fd_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cv {
namespace {

// Exit code 3 gives code = 3; death by SIGKILL gives signal = 9. The other field stays empty.
ExitStatus decode_status(int status) {
    ExitStatus out;
    if (WIFEXITED(status)) {
        out.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        out.signal = WTERMSIG(status);
    }
    return out;
}

// Everything the child needs, prepared before fork so that the child only makes
// async-signal-safe calls.
struct ExecPlan {
    std::string path;
    std::vector<std::string> argv_store;
    std::vector<std::string> env_store;
    std::vector<char*> argv;
    std::vector<char*> envp;

    // Copies the strings first and collects the pointers afterwards, because a growing vector
    // moves its strings and would leave earlier pointers dangling. For the same reason a copied
    // plan would still point into the strings of the original.
    ExecPlan(const std::string& resolved, const std::string& program,
             const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& extra_env)
        : path(resolved) {
        // The child sees the name as the caller wrote it in argv[0]; the resolved path serves only
        // execve.
        argv_store.push_back(program);
        argv_store.insert(argv_store.end(), args.begin(), args.end());
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            const std::string_view entry(*e);
            // The part before "=" is compared, so an extra HOME drops the inherited "HOME=..."
            // entry and the child does not get two.
            const auto name = entry.substr(0, entry.find('='));
            bool overridden = false;
            for (const auto& [k, v] : extra_env) {
                overridden = overridden || k == name;
            }
            if (!overridden) {
                env_store.emplace_back(entry);
            }
        }
        for (const auto& [k, v] : extra_env) {
            env_store.push_back(k + "=" + v);
        }
        for (auto& a : argv_store) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        for (auto& e : env_store) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
    }
};

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

struct Pipe {
    int read = -1;
    int write = -1;
    Status open() {
        int fds[2];
        // With O_CLOEXEC the pipe's own descriptors vanish at exec; the copies dup2 makes on 0, 1
        // and 2 lack the flag and stay. Otherwise a child would hold the write end of its own
        // standard input and never read end of file.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return fail(errno_text(errno));
        }
        read = fds[0];
        write = fds[1];
        return {};
    }
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

// How the child of fork_exec starts: stdin from `in_fd` (or /dev/null), stdout/stderr to the
// given fds (or /dev/null, or inherited when -2).
struct ChildSetup {
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
    bool die_with_starter = false;
    // Makes the child the leader of a new group whose id is its process id, so kill() with the
    // negated id reaches the whole group.
    bool own_group = false;
    std::optional<int> kept_fd;
    std::optional<std::string> working_dir;
};

// Forks and execs. Exec failures travel back in an ExecReport.
Result<pid_t> fork_exec(const ExecPlan& plan, const ChildSetup& setup) {
    ExecReport report;
    if (auto ok = report.open(); !ok) {
        return fail(ok.error());
    }
    // Taken before the fork so that the child can compare it. If the starter ended before prctl
    // took effect, no death signal would come; the child then sees another parent and exits.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return fail(errno_text(errno));
    }
    if (pid == 0) {
        if (setup.die_with_starter) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
        }
        if (setup.own_group) {
            ::setpgid(0, 0);
        }
        // Clears close-on-exec in the child only: descriptor flags belong to each process's own
        // table, so the starter's copy keeps its flag.
        if (setup.kept_fd && ::fcntl(*setup.kept_fd, F_SETFD, 0) != 0) {
            report.fail_child(errno);
        }
        const int null_fd = ::open("/dev/null", O_RDWR);
        auto redirect = [&](int from, int to) {
            // -1 selects /dev/null; -2 skips the dup2, so the inherited stream stays. If /dev/null
            // could not be opened, dup2 fails on -1 and that error is reported.
            const int src = from == -1 ? null_fd : from;
            if (from != -2 && ::dup2(src, to) < 0) {
                report.fail_child(errno);
            }
        };
        redirect(setup.in_fd, STDIN_FILENO);
        redirect(setup.out_fd, STDOUT_FILENO);
        redirect(setup.err_fd, STDERR_FILENO);
        if (setup.working_dir && ::chdir(setup.working_dir->c_str()) != 0) {
            report.fail_child(errno);
        }
        // The signal mask survives exec, so signals blocked in the starting thread would stay
        // blocked in the new program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
        // Reached only when execve failed, as it does not return on success.
        report.fail_child(errno);
    }
    // A start that failed still leaves a child process, which is reaped here so that no zombie
    // remains.
    if (const int err = report.outcome(); err != 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return fail(errno_text(err));
    }
    return pid;
}

Result<std::string> resolve(const std::string& program) {
    if (program.empty()) {
        return fail(errno_text(ENOENT));
    }
    // A name with a "/" comes back unchecked, so a wrong path shows up only as the error of
    // execve.
    if (auto found = find_on_path(program)) {
        return *found;
    }
    return fail(errno_text(ENOENT));
}

} // namespace

std::optional<std::string> find_on_path(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* path_env = std::getenv("PATH");
    std::string_view path = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = path.find(':');
        const std::string_view dir = path.substr(0, colon);
        // An empty PATH entry means the current directory: "/usr/bin:" tries /usr/bin first and
        // then ".".
        const std::string candidate =
            (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
        struct stat st {};
        // The type is tested too, since a directory can also pass the X_OK test.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        path.remove_prefix(colon + 1);
    }
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      reaped_(std::move(other.reaped_)) {}

Child& Child::operator=(Child&& other) noexcept {
    // Without this test a self-assignment would close the pipe it is meant to keep.
    if (this != &other) {
        close_fd(stdin_fd_);
        pid_ = std::exchange(other.pid_, -1);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
        reaped_ = std::move(other.reaped_);
    }
    return *this;
}

Child::~Child() {
    close_fd(stdin_fd_);
}

namespace {

// Holds SIGPIPE back on the calling thread for its lifetime and then discards one raised
// meanwhile: a child that closed its end of the pipe gives a write error, not the end of the
// shell.
class SigpipeHold {
  public:
    SigpipeHold() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // Noted before blocking: a SIGPIPE that was already pending is not ours, and the
        // destructor leaves it in place.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeHold() {
        const int saved = errno;
        if (!was_pending_) {
            const timespec none{};
            // The zero timeout makes this return at once when nothing is pending; only an
            // interrupted call is repeated.
            while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        // Comes after the discard, since unblocking first would deliver the pending signal.
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        errno = saved;
    }
    SigpipeHold(const SigpipeHold&) = delete;
    SigpipeHold& operator=(const SigpipeHold&) = delete;

  private:
    sigset_t pipe_;
    sigset_t old_;
    bool was_pending_ = false;
};

} // namespace

Status Child::write_stdin(std::string_view data) {
    if (stdin_fd_ < 0) {
        return fail("stdin_closed");
    }
    // Must live across all the writes below; with SIGPIPE blocked, writing to a closed pipe gives
    // EPIPE.
    const SigpipeHold hold;
    return write_fully(data, [fd = stdin_fd_](const char* bytes, std::size_t size) {
        return ::write(fd, bytes, size);
    });
}

void Child::close_stdin() {
    close_fd(stdin_fd_);
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    // Once reaped, the process id may be given to another process, so later calls answer from the
    // cache and do not call waitpid again.
    if (reaped_) {
        return reaped_;
    }
    if (!holds_process()) {
        return fail(errno_text(ECHILD));
    }
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r < 0) {
        return fail(errno_text(errno));
    }
    // Zero from WNOHANG means the child still runs; the empty optional is a success, not an error.
    if (r == 0) {
        return std::optional<ExitStatus>{};
    }
    reaped_ = decode_status(status);
    return reaped_;
}

Result<ExitStatus> Child::wait() {
    if (reaped_) {
        return *reaped_;
    }
    if (!holds_process()) {
        return fail(errno_text(ECHILD));
    }
    int status = 0;
    pid_t r = 0;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        return fail(errno_text(errno));
    }
    reaped_ = decode_status(status);
    return *reaped_;
}

Status Child::kill() {
    // After reaping, the id may belong to a stranger, so the signal is refused with ESRCH. A child
    // that ended but was not reaped still owns its id.
    if (reaped_ || !holds_process()) {
        return fail(errno_text(ESRCH));
    }
    if (::kill(pid_, SIGKILL) != 0) {
        return fail(errno_text(errno));
    }
    return {};
}

Result<Child> spawn(const SpawnOptions& options) {
    const auto path = resolve(options.program);
    if (!path) {
        return fail(path.error());
    }
    const ExecPlan plan(*path, options.program, options.args, options.extra_env);
    Pipe in;
    if (options.stdin_pipe) {
        if (auto ok = in.open(); !ok) {
            return fail(ok.error());
        }
    }
    const int out_fd = options.discard_output ? -1 : -2;
    const auto pid = fork_exec(plan, {.in_fd = options.stdin_pipe ? in.read : -1,
                                      .out_fd = out_fd,
                                      .err_fd = out_fd,
                                      .die_with_starter = options.die_with_starter,
                                      .kept_fd = options.kept_fd,
                                      .working_dir = options.working_dir});
    if (!pid) {
        return fail(pid.error());
    }
    // The exchange passes the write end to the Child and leaves -1 behind, so the Pipe's
    // destructor closes only the read end, which the starter does not need.
    return Child(*pid, options.stdin_pipe ? std::exchange(in.write, -1) : -1);
}

Result<Captured> run_captured(const std::string& program, const std::vector<std::string>& args,
                              std::optional<std::chrono::milliseconds> limit,
                              const std::stop_token& stop) {
    const auto path = resolve(program);
    if (!path) {
        return fail(path.error());
    }
    const ExecPlan plan(*path, program, args, {});
    Pipe out;
    Pipe err;
    if (auto ok = out.open(); !ok) {
        return fail(ok.error());
    }
    if (auto ok = err.open(); !ok) {
        return fail(ok.error());
    }
    // Its own process group, so that a time limit also ends whatever the program started.
    const auto pid = fork_exec(plan, {.out_fd = out.write, .err_fd = err.write, .own_group = true});
    if (!pid) {
        return fail(pid.error());
    }
    // The starter's copies must go, or the reads below would never reach end of file.
    close_fd(out.write);
    close_fd(err.write);

    Captured result;
    {
        // A stop ends the program's whole group, and with it the streams. The callback is gone
        // before the child is reaped, so it never reaches a group whose id was reused.
        const std::stop_callback on_stop(stop, [group = *pid] { ::kill(-group, SIGKILL); });
        const auto deadline = limit ? std::chrono::steady_clock::now() + *limit
                                    : std::chrono::steady_clock::time_point::max();
        // Both streams are polled together: reading one to its end first could block a child that
        // has filled the other's pipe.
        pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        std::string* sinks[2] = {&result.out, &result.err};
        int open_streams = 2;
        char buffer[16384];
        while (open_streams > 0) {
            int wait_ms = -1;
            if (limit) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                // Clamped at zero because poll takes a negative time as no limit: 20 ms past the
                // deadline gives 0, not -20.
                wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
            }
            const int ready = ::poll(fds, 2, wait_ms);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            // Only possible with a limit, since poll waits without end on -1. Output read so far
            // is kept.
            if (ready == 0) {
                ::kill(-*pid, SIGKILL);
                result.timed_out = true;
                break;
            }
            for (int k = 0; k < 2; ++k) {
                // A closed stream may report POLLHUP without POLLIN; it must still be read,
                // because the read of 0 bytes is what ends it.
                if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[k]->append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    // poll ignores negative descriptors, so the other stream goes on alone. The
                    // loop ends when both are done, which needs every process holding a write end
                    // to close it, not just the program itself.
                    fds[k].fd = -1;
                    --open_streams;
                }
            }
        }
    }
    // Reached after a kill as well, so the child is reaped on each path out of the loop.
    int status = 0;
    pid_t r = 0;
    do {
        r = ::waitpid(*pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    result.status = decode_status(status);
    return result;
}

} // namespace cv
