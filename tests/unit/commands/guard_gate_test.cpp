/*
 * Runs the guard_gate command with small shell scripts in place of Node.js, and once with the real
 * program if it is installed. The request carries a path; the command starts the program, collects
 * both output streams and answers with JSON holding blocked, exit_code and output. The tests cover
 * how the ending of the program maps to that answer, how arguments are passed, large output, and
 * gates still running while other commands arrive or the shell quits.
 */
#include "shell/data_root.h"
#include "support/process.h"
#include "tests/unit/commands/call.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

using cv::testing::call;
using cv::testing::json_request;
using cv::testing::write_script;

// Building the body with the JSON library escapes quotes and backslashes, so any UTF-8 path
// reaches the command intact.
std::string gate_request_body(const std::string& path) {
    return nlohmann::json{{"path", path}}.dump();
}

// Each fake program stands in for Node.js and receives "<root>/cli/drovik.mjs gate <path>".
TEST(GuardGate, MapsExitStatusSignalAndOutputOfTheGateProgram) {
    cv::testing::TempDir dir;
    struct Case {
        std::string name;
        std::string script;
        std::string expected;
    };
    // Of these endings only status 1 counts as blocked; a usage error, another status or a signal
    // does not, and a signal is reported as -1. In the UTF-8 case each stream holds one bad byte,
    // and each becomes its own replacement character.
    const std::vector<Case> cases = {
        {"passes", "printf a; printf b >&2; exit 0",
         R"({"blocked":false,"exit_code":0,"output":"ab"})"},
        {"blocks", "printf 'BLOCK x'; exit 1",
         R"({"blocked":true,"exit_code":1,"output":"BLOCK x"})"},
        {"usage", "printf usage >&2; exit 2",
         R"({"blocked":false,"exit_code":2,"output":"usage"})"},
        {"other status", "exit 255", R"({"blocked":false,"exit_code":255,"output":""})"},
        {"killed", "printf partial; kill -9 $$",
         R"({"blocked":false,"exit_code":-1,"output":"partial"})"},
        // Standard output comes first even when standard error was written first.
        {"order", "printf b >&2; sleep 0.1; printf a",
         R"({"blocked":false,"exit_code":0,"output":"ab"})"},
        // Standard input is at end of file: cat returns at once.
        {"stdin", "cat; printf done", R"({"blocked":false,"exit_code":0,"output":"done"})"},
        {"invalid utf-8", R"(printf 'x\377'; printf '\303' >&2)",
         R"({"blocked":false,"exit_code":0,"output":"x)"
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         R"("})"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto program = write_script(dir / ("node-" + std::to_string(i)), c.script);
        cv::testing::TestApp t(cv::NodePath{program.string()});
        EXPECT_EQ(call(t.app, json_request("guard_gate", gate_request_body("/some/path"))),
                  c.expected)
            << c.name;
    }
}

TEST(GuardGate, PassesTheScriptGateAndThePathUnchanged) {
    cv::testing::TempDir dir;
    // printf repeats its format for each argument, so the output shows where every argument ends.
    // The expected text has three bars, which rules out a fourth argument.
    const auto program = write_script(dir / "node", R"(printf '%s|' "$@")");
    cv::testing::TestApp t(cv::NodePath{program.string()});
    // If the command line went through a shell, the spaces would split this path and the part
    // after the semicolon would run as a command.
    const std::string path = "my folder/it's \"here\"; rm -rf ~";
    const auto answer = call(t.app, json_request("guard_gate", gate_request_body(path)));
    ASSERT_TRUE(answer) << answer.error();
    const auto outcome = nlohmann::json::parse(*answer);
    EXPECT_EQ(outcome["output"], cv::drovik_root(t.app) + "/cli/drovik.mjs|gate|" + path + "|");
}

TEST(GuardGate, ReportsAProgramThatCannotStartInsideTheOutcome) {
    cv::testing::TempDir dir;
    cv::testing::write_text(dir / "not-executable", "#!/bin/sh\nexit 0\n");
    struct Case {
        std::string node;
        std::string reason;
    };
    // A program that cannot start still gives an ordinary answer, not a command error, and counts
    // as blocked. A killed gate also has exit_code -1 but is not blocked, so the code alone does
    // not tell the two apart.
    const std::vector<Case> cases = {
        {"", "No such file or directory"},
        {(dir / "missing-node").string(), "No such file or directory"},
        {(dir / "not-executable").string(), "Permission denied"},
    };
    for (const auto& c : cases) {
        cv::testing::TestApp t(cv::NodePath{c.node});
        EXPECT_EQ(call(t.app, json_request("guard_gate", gate_request_body("/x"))),
                  R"({"blocked":true,"exit_code":-1,"output":"drovik_gate_unrunnable: )" +
                      c.reason + R"("})")
            << c.node;
    }
}

TEST(GuardGate, CapturesLargeOutputOfBothStreamsInFull) {
    cv::testing::TempDir dir;
    // One MiB per stream is far more than a pipe holds by default, and standard output is written
    // first, in full. The reader has to empty the pipes while the program runs; waiting for its
    // exit first would leave both sides stuck.
    const auto program = write_script(
        dir / "node", "head -c 1048576 /dev/zero | tr '\\0' a; head -c 1048576 /dev/zero | tr "
                      "'\\0' b >&2; exit 1");
    cv::testing::TestApp t(cv::NodePath{program.string()});
    const auto answer = call(t.app, json_request("guard_gate", gate_request_body("/x")));
    ASSERT_TRUE(answer) << answer.error();
    const auto outcome = nlohmann::json::parse(*answer);
    EXPECT_EQ(outcome["output"].get<std::string>(),
              std::string(1048576, 'a') + std::string(1048576, 'b'));
    EXPECT_EQ(outcome["blocked"], true);
}

// The gate waits on its own thread: other commands are answered while it runs.
TEST(GuardGate, OtherCommandsAreAnsweredWhileTheGateRuns) {
    cv::testing::TempDir dir;
    const auto flag = dir / "release";
    // $3 is the path from the request, after the script and the word "gate", so the test passes
    // its flag file as the path and decides when the gate ends.
    const auto program =
        write_script(dir / "node", R"(while [ ! -e "$3" ]; do sleep 0.02; done; printf released)");
    cv::testing::TestApp t(cv::NodePath{program.string()});

    cv::testing::Pending gate(t.app, json_request("guard_gate", gate_request_body(flag.string())));
    EXPECT_FALSE(gate.ready());
    // The URL is refused, but a refusal is an answer too, and that is all this step needs while
    // the gate is held open.
    const auto other = call(t.app, json_request("open_external", R"({"url":"http://x"})"));
    EXPECT_FALSE(other.has_value());
    EXPECT_FALSE(gate.ready());

    cv::testing::write_text(flag, "");
    EXPECT_EQ(gate.get(), R"({"blocked":false,"exit_code":0,"output":"released"})");
}

// A shell that quits while a gate runs does not wait for it: the gate and what it started are
// killed, and the page still gets its one answer.
TEST(GuardGate, AQuittingShellEndsARunningGate) {
    cv::testing::TempDir dir;
    const auto started = dir / "started";
    // The background sleep is a grandchild of the shell, and its process id goes into the file.
    // Killing only the script would leave it running.
    const auto program = write_script(dir / "node", "sleep 60 & echo $! > \"" + started.string() +
                                                        "\"; wait; printf done");
    cv::testing::TestApp t(cv::NodePath{program.string()});

    cv::testing::Pending gate(t.app, json_request("guard_gate", gate_request_body("/x")));
    // The redirection creates the file before echo fills it, so the loop waits for content, not
    // existence. Stopping earlier could miss the running gate.
    while (cv::testing::read_text(started).empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto began = std::chrono::steady_clock::now();
    t.runtime.stop();
    // Well below the 60 seconds of the sleep, so a stop that waited for the gate to finish would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(gate.get(), R"({"blocked":false,"exit_code":-1,"output":""})");
    // Gone, or a zombie waiting for whoever adopted it.
    const auto sleeper = "/proc/" + std::to_string(std::stoi(cv::testing::read_text(started)));
    const auto gone = [&] {
        // The state letter comes two characters after the closing bracket of the program name, as
        // in "4242 (sleep) Z". The last bracket is searched for because the name may hold brackets
        // itself. Empty text means the process entry is gone.
        const std::string stat = cv::testing::read_text(sleeper + "/stat");
        return stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z";
    };
    // A killed process may take a moment to disappear, so it gets up to 100 checks 20 ms apart,
    // about two seconds.
    for (int i = 0; i < 100 && !gone(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone()) << "the gate's own child outlived it";
}

// One run of the console's own gate under Node.js on fixture folders.
TEST(GuardGate, RunsTheConsoleGateUnderNode) {
    const auto node = cv::find_on_path("node");
    if (!node) {
        GTEST_SKIP() << "Node.js is not installed";
    }
    cv::testing::TempDir dir;
    cv::testing::write_text(dir / "clean/notes.txt", "nothing to see here\n");
    cv::testing::write_text(dir / "risky/setup.sh", "#!/bin/sh\nchmod 777 /srv/shared\n");
    struct Case {
        std::string folder;
        bool blocked;
        int exit_code;
        std::string seen;
    };
    // The "missing" folder is deliberately not created: the gate ends with status 2, which is
    // reported as an error in the output but not as blocked.
    const std::vector<Case> cases = {
        {"clean", false, 0, "gate: passed: 1 files scanned"},
        {"risky", true, 1, "fs.world_writable"},
        {"missing", false, 2, "gate_path_missing"},
    };
    cv::testing::TestApp t(cv::NodePath{*node});
    for (const auto& c : cases) {
        const auto answer =
            call(t.app, json_request("guard_gate", gate_request_body((dir / c.folder).string())));
        ASSERT_TRUE(answer) << answer.error();
        const auto outcome = nlohmann::json::parse(*answer);
        EXPECT_EQ(outcome["blocked"], c.blocked) << c.folder << ": " << *answer;
        EXPECT_EQ(outcome["exit_code"], c.exit_code) << c.folder << ": " << *answer;
        EXPECT_NE(outcome["output"].get<std::string>().find(c.seen), std::string::npos)
            << c.folder << ": " << *answer;
    }
}

} // namespace
