/*
 * Starts real processes, most of them `/bin/sh` scripts, and checks what the parent learns about
 * them. The tests of `cv::run_captured` get one finished result holding both output streams, the
 * status and the time-limit flag. The tests of `cv::spawn` hold a `cv::Child` instead and write
 * to, poll, kill or wait for it themselves. Failures to start come back as error results, not as
 * exit codes.
 */
#include "support/fd_io.h"
#include "support/process.h"
#include "tests/support/test_app.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

TEST(RunCaptured, CollectsBothStreamsAndTheStatus) {
    struct Case {
        std::string script;
        std::string out;
        std::string err;
        // A process ends in one of two ways, so a row fills either `code` or `signal`: `exit 3`
        // gives code 3 and no signal, `kill -9 $$` gives signal 9 and no code.
        std::optional<int> code;
        std::optional<int> signal;
    };
    // The large row writes 300000 bytes to stdout before 200000 to stderr, more than a Linux pipe
    // holds by default, so reading one stream to its end before the other could block both sides.
    // In the last row `read` meets the end of input at once, which leaves `line` empty, and the
    // code 0 is that of `printf`.
    const std::vector<Case> cases = {
        {"printf a; printf b >&2", "a", "b", 0, std::nullopt},
        {"exit 3", "", "", 3, std::nullopt},
        {"kill -9 $$", "", "", std::nullopt, 9},
        {"head -c 300000 /dev/zero | tr '\\0' x; head -c 200000 /dev/zero | tr '\\0' y >&2",
         std::string(300000, 'x'), std::string(200000, 'y'), 0, std::nullopt},
        {"read line; printf \"[$line]\"", "[]", "", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = cv::run_captured("/bin/sh", {"-c", c.script});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->out, c.out) << c.script;
        EXPECT_EQ(r->err, c.err) << c.script;
        EXPECT_EQ(r->status.code, c.code) << c.script;
        EXPECT_EQ(r->status.signal, c.signal) << c.script;
        EXPECT_FALSE(r->timed_out);
    }
}

TEST(RunCaptured, TimeLimitEndsTheWholeGroup) {
    cv::testing::TempDir dir;
    const auto marker = dir / "grandchild-ran";
    const auto start = std::chrono::steady_clock::now();
    // The grandchild would write the marker after the limit if it survived.
    const auto r = cv::run_captured(
        "/bin/sh", {"-c", "(sleep 2; touch " + marker.string() + ") & sleep 30"}, 300ms);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    // Far below the 30 seconds of the outer `sleep`, yet with room over the 300 ms limit for a
    // slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The call lasted at least 300 ms, so this ends about 2.8 s after the start, past the 2 s at
    // which the grandchild would touch the marker.
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunCaptured, MissingProgramIsAnError) {
    const auto r = cv::run_captured("/nonexistent/node", {"--version"});
    ASSERT_FALSE(r);
    // The text for ENOENT: a failed start in the child has to travel back to the parent and must
    // not look like a program that ran and failed.
    EXPECT_EQ(r.error(), "No such file or directory");
    EXPECT_FALSE(cv::run_captured("", {}));
}

TEST(Spawn, PassesEnvironmentAndStandardInput) {
    cv::testing::TempDir dir;
    const auto out = dir / "out";
    auto child =
        cv::spawn({.program = "/bin/sh",
                   .args = {"-c", "read secret; printf \"$CV_TEST_VAR:$secret\" > " + out.string()},
                   .extra_env = {{"CV_TEST_VAR", "value"}},
                   .stdin_pipe = true});
    ASSERT_TRUE(child) << child.error();
    // The newline ends the shell's `read`, which strips it, so the file holds `value:s3cret`
    // without a line break.
    ASSERT_TRUE(child->write_stdin("s3cret\n"));
    child->close_stdin();
    const auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(cv::testing::read_text(out), "value:s3cret");
}

// A kept descriptor reaches the child it was named for and no other: the shell's copy stays
// close-on-exec.
TEST(Spawn, KeepsOnlyTheNamedDescriptorOpenInTheChild) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The shell tests its own descriptor table, so exit code 0 means that the descriptor number is
    // open in the child.
    const std::string probe = "[ -e /proc/self/fd/" + std::to_string(fds[0]) + " ]";
    const auto open_in_child = [&](std::optional<int> kept) {
        auto child = cv::spawn({.program = "/bin/sh", .args = {"-c", probe}, .kept_fd = kept});
        EXPECT_TRUE(child) << child.error();
        return child && child->wait()->code == 0;
    };
    EXPECT_TRUE(open_in_child(fds[0]));
    EXPECT_FALSE(open_in_child(std::nullopt));
    // Keeping the descriptor for one child must not clear the flag in the parent, or later
    // children would inherit it too.
    EXPECT_EQ(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Spawn, TryWaitAndKill) {
    auto child = cv::spawn({.program = "sleep", .args = {"30"}});
    ASSERT_TRUE(child);
    auto running = child->try_wait();
    ASSERT_TRUE(running);
    // An empty optional inside a good result means "still running", which differs from an error
    // result.
    EXPECT_FALSE(running->has_value());
    ASSERT_TRUE(child->kill());
    const auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, 9);
    // Reaped: the status stays, a second kill is refused.
    EXPECT_EQ((*child->try_wait())->signal, 9);
    // After reaping, the system may give the same process id to another process, which a late
    // signal would hit.
    EXPECT_FALSE(child->kill());
}

// A Child without a process must leave every other process alone: its id would mean "all
// processes" to kill() and "any child" to waitpid().
TEST(Spawn, AChildWithoutAProcessNeverSignalsOrWaits) {
    // The witness: a signal or wait that went to every process would end or reap this one.
    auto sibling = cv::spawn({.program = "sleep", .args = {"30"}});
    ASSERT_TRUE(sibling);
    cv::Child empty;
    cv::Child moved_from = std::move(*sibling);
    *sibling = std::move(moved_from); // back to `*sibling`; `moved_from` holds none now
    for (cv::Child* none : {&empty, &moved_from}) {
        EXPECT_EQ(none->kill(), cv::fail(cv::errno_text(ESRCH)));
        EXPECT_EQ(none->try_wait(), cv::fail(cv::errno_text(ECHILD)));
        EXPECT_EQ(none->wait(), cv::fail(cv::errno_text(ECHILD)));
    }
    const auto running = sibling->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->has_value()) << "the sibling was signalled or reaped";
    ASSERT_TRUE(sibling->kill());
    EXPECT_EQ(sibling->wait()->signal, 9);
}

TEST(Spawn, UnstartableProgramIsAnError) {
    cv::testing::TempDir dir;
    cv::testing::write_text(dir / "not-executable", "#!/bin/sh\n");
    // The file exists but is written without an execute bit, so the start fails for another reason
    // than the unknown name below.
    EXPECT_FALSE(cv::spawn({.program = (dir / "not-executable").string()}));
    EXPECT_FALSE(cv::spawn({.program = "no-such-program-anywhere"}));
}

} // namespace
