/*
 * Exercises the shell's start, command bridge, final exit, state registry and panic hook with a
 * headless platform or a test app. The startup test drives a whole run_shell call: work queued on
 * the main loop calls two commands, leaves a background job running and quits. The exit tests use
 * real sleep processes, call on_final_exit and then ask the system what became of them. The panic
 * tests let a child process die and read the log it leaves under a temporary HOME.
 */
#include "main/bridge.h"
#include "main/setup.h"
#include "main/startup.h"
#include "shell/log.h"
#include "shell/panic.h"
#include "tests/support/test_app.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

namespace {

using cv::platform::CommandRequest;

// Invokes a command through the bridge and waits for its answer.
cv::Result<std::string> invoke(cv::platform::HeadlessPlatform& platform, CommandRequest request) {
    // The caller blocks here until the callback has run. The startup test calls this on the main
    // thread, so the answer must arrive without another turn of the main loop, or the test would
    // hang.
    std::promise<cv::Result<std::string>> answer;
    platform.invoke(std::move(request), [&](cv::Result<std::string> r) { answer.set_value(r); });
    return answer.get_future().get();
}

TEST(Startup, RegistersServicesRunsSetupAndHandlesTheFinalExit) {
    cv::testing::TempDir home;
    cv::testing::ScopedEnv env("HOME", home.path().string());
    // No Node.js to be found: the shell opens without the local service.
    cv::testing::ScopedEnv path("PATH", home.path().string());
    // Written by a background thread and read by the test, hence atomic. These locals are captured
    // by reference, so they must stay alive until run_shell has returned.
    std::atomic<bool> background_done = false;
    std::vector<std::string> services;
    cv::platform::HeadlessPlatform* platform = nullptr;
    std::vector<std::string> actions;
    cv::Result<std::string> remote = "unset";
    cv::Result<std::string> granted = "unset";

    ::testing::internal::CaptureStderr();
    // run_shell hands the service names to this factory and takes ownership of the platform it
    // returns. The raw pointer kept in platform is for the queued callback, which runs while the
    // shell still holds the object.
    const int status = cv::run_shell([&](const std::vector<std::string>& s) {
        services = s;
        auto p = std::make_unique<cv::platform::HeadlessPlatform>();
        platform = p.get();
        // Runs after setup, on the main thread, once the loop is going.
        p->run_on_main([&] {
            actions = platform->main().actions();
            // A page of another origin is refused by the access list, whatever the command would
            // do with its body.
            remote = invoke(*platform, {.name = "open_external",
                                        .body = R"({"url":"https://x"})",
                                        .page_url = "https://evil.example/",
                                        .window_label = "main"});
            // The same bridge, called from the app's own page, lets this name past the access
            // list. The headless platform has no handler for it, so the answer "not found" instead
            // of "not allowed" shows that the check was passed.
            granted = invoke(*platform, {.name = "plugin:dialog|open",
                                         .body = "{}",
                                         .page_url = "corvantine-app://localhost/",
                                         .window_label = "main"});
            // Still at work when the shell quits: the shell waits for it before it ends.
            platform->hooks().run_in_background([&] {
                // The pause outlasts the quit() call below. The flag can be true at the end only
                // if run_shell waited for this job.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                background_done = true;
            });
            platform->quit();
        });
        return p;
    });
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(services, (std::vector<std::string>{"deep-link", "notification", "dialog",
                                                  "oauth-in-browser"}));
    EXPECT_NE(std::find(actions.begin(), actions.end(), "title:Corvantine · dev"), actions.end());
    EXPECT_NE(err.find("corvantine: drovik_console_unrunnable: no local service this launch (Node "
                       "missing, no free port, or Node could not start the bundled console)\n"),
              std::string::npos);
    EXPECT_EQ(remote,
              cv::Result<std::string>(cv::fail("Command open_external not allowed by ACL")));
    EXPECT_EQ(granted, cv::Result<std::string>(cv::fail("Command plugin:dialog|open not found")));
    EXPECT_TRUE(background_done.load());
}

TEST(Bridge, RefusesBeforeAnyHandlerAndDispatchesLocalCalls) {
    cv::testing::TestApp t;
    struct Case {
        std::string name;
        std::string page;
        std::string expected_error;
    };
    // Two kinds of refusal are told apart. A foreign page gets "not allowed" for names the app
    // does have, and plugin:dialog|save gets it even from the app's own page; an unknown name from
    // that page gets "not found".
    const std::vector<Case> cases = {
        {"open_external", "https://evil.example/", "Command open_external not allowed by ACL"},
        {"plugin:notification|notify", "https://evil.example/",
         "Command plugin:notification|notify not allowed by ACL"},
        {"plugin:dialog|save", "corvantine-app://localhost/",
         "Command plugin:dialog|save not allowed by ACL"},
        {"no_such_command", "corvantine-app://localhost/", "Command no_such_command not found"},
    };
    for (const auto& c : cases) {
        // Filled by the callback and checked straight after the call, so these refusals must be
        // answered before handle_invocation returns.
        std::optional<cv::Result<std::string>> answer;
        cv::handle_invocation(
            t.app, {.name = c.name, .body = "{}", .page_url = c.page, .window_label = "main"},
            [&](cv::Result<std::string> r) { answer = r; });
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(*answer, cv::Result<std::string>(cv::fail(c.expected_error))) << c.name;
    }
}

TEST(FinalExit, KillsOwnChildrenAndStopsTheRuntime) {
    cv::testing::TestApp t;
    std::atomic<bool> stopped = false;
    // sleep_for gives false when the stop token cuts it short, so the negation turns an
    // interrupted sleep into true. A full minute's sleep would leave the flag false.
    t.runtime.spawn_blocking("waits", [&](std::stop_token stop) {
        stopped = !cv::sleep_for(stop, std::chrono::minutes(1));
    });
    auto console = cv::spawn({.program = "sleep", .args = {"60"}, .stdin_pipe = true});
    auto ollama = cv::spawn({.program = "sleep", .args = {"60"}});
    ASSERT_TRUE(console && ollama);
    // The process ids are taken before the children are moved into the state records, as the exit
    // empties those records and the ids are needed for waitpid.
    const pid_t console_pid = console->pid();
    const pid_t ollama_pid = ollama->pid();
    t.state.get<cv::ConsoleChild>().replace(std::move(*console));
    t.state.get<cv::OllamaChild>().replace(std::move(*ollama));

    cv::on_final_exit(t.app);

    t.runtime.stop();
    EXPECT_TRUE(stopped.load());
    const auto held = [](auto& slot) { return slot.has_value(); };
    EXPECT_FALSE(t.state.get<cv::ConsoleChild>().with_lock(held));
    EXPECT_FALSE(t.state.get<cv::OllamaChild>().with_lock(held));
    for (const pid_t pid : {console_pid, ollama_pid}) {
        int status = 0;
        // waitpid returns the id only for a child that nobody has reaped yet, so on_final_exit has
        // to kill without collecting the status. A sleep that ended by itself would count as
        // exited, not as signalled.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
}

TEST(FinalExit, LeavesAnAdoptedModelServerAlone) {
    cv::testing::TestApp t;
    auto adopted = cv::spawn({.program = "sleep", .args = {"60"}});
    ASSERT_TRUE(adopted);
    // The false marks the server as not the shell's own, and no child is put into OllamaChild. The
    // exit therefore has a known server address but no process it may kill.
    t.state.get<cv::OllamaPlane>().replace(cv::OllamaPlaneValue{"http://127.0.0.1:11434", false});
    cv::on_final_exit(t.app);
    // Signal 0 delivers nothing; it only asks whether the process id can still be signalled. The
    // test then ends and reaps the process itself.
    EXPECT_EQ(::kill(adopted->pid(), 0), 0);
    ASSERT_TRUE(adopted->kill());
    ASSERT_TRUE(adopted->wait());
}

TEST(StateRecords, LookingUpAnUnregisteredRecordPanics) {
    cv::StateRegistry registry;
    registry.manage(cv::ConsolePort{});
    EXPECT_THROW(registry.get<cv::ConsoleSecret>(), cv::Panic);
    // Records are keyed by type, one for each: a second ConsolePort panics just as a lookup of a
    // type that was not added does.
    EXPECT_THROW(registry.manage(cv::ConsolePort{}), cv::Panic);
}

// GoogleTest runs suites whose names end in DeathTest before the others, which keeps the forking
// away from threads that other tests start.
TEST(PanicHookDeathTest, LogsThePanicAndReportsOnStandardError) {
    cv::testing::TempDir home;
    cv::testing::ScopedEnv env("HOME", home.path().string());
    // The block runs in a child process, so the hook is not installed in the test runner. The
    // expected text is a regular expression matched against the child's standard error; the log is
    // then read by the parent, which shares the temporary HOME.
    EXPECT_DEATH(
        {
            cv::install_panic_hook();
            std::thread([] { cv::panic("the main window is missing"); }).join();
        },
        "panicked at .*startup_test.cpp:[0-9]+:[0-9]+:\nthe main window is missing");
    const auto log = cv::testing::read_text(cv::testing::log_file());
    EXPECT_NE(log.find(" panic thread '"), std::string::npos);
    EXPECT_NE(log.find("the main window is missing"), std::string::npos);
}

TEST(PanicHookDeathTest, UncaughtExceptionsAreReportedToo) {
    cv::testing::TempDir home;
    cv::testing::ScopedEnv env("HOME", home.path().string());
    EXPECT_DEATH(
        {
            cv::install_panic_hook();
            std::thread([] { throw std::runtime_error("worker failed"); }).join();
        },
        "panicked at unknown location:\nworker failed");
    // A plain exception carries no source position, so the report says "unknown location" and
    // takes its message from what().
    EXPECT_NE(cv::testing::read_text(cv::testing::log_file()).find("worker failed"),
              std::string::npos);
}

} // namespace
