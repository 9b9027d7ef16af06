/*
 * Tests how the shell adopts a running model server or starts the bundled one, with real sockets
 * and processes. The fixture prepares four free ports, a bundle holding a fake ollama script and a
 * search over them; a test adjusts these and calls plan(). The outcome is read from the app's
 * OllamaPlane and OllamaChild records, from standard error and from the files the script writes.
 * TearDown ends whatever server was started, so that the next test finds no leftover process.
 */
#include "main/setup.h"
#include "models/model_server.h"
#include "models/ollama_probe.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scripts.h"
#include "tests/support/test_app.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace cv::models {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using loopback::Family;

// Compared as the whole of standard error, so a plan that fails must print this line once and
// nothing else. A plan that succeeds is expected to print nothing.
constexpr const char* no_model_server =
    "corvantine: no local model server — this bundle carries no Ollama and none is running\n";

const std::string version_ok = "HTTP/1.1 200 OK\r\n\r\n{\"version\":\"0.9\"}";

// The bundle's "ollama": writes down how it was started, then runs the shared fake Ollama.
const std::string recording_ollama = R"sh(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/args"
env > "$dir/env"
exec ")sh" CV_SOURCE_DIR R"sh(/tests/fakes/ollama/ollama" "$@"
)sh";

// Gives each test its own directory, app and port block, so that servers and records of one test
// are not seen by the next.
class ModelServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(find_on_path("node")) << "the fake Ollama runs on Node.js";
        testing::write_script(dir / "bundle/ollama", recording_ollama);
        fs::create_directories(dir / "resources");
        t.platform.paths_value.resource_dir = dir / "resources";
        t.platform.paths_value.data_dir = dir / "data";
        // The search covers the default port and the three after it: with port 20000 it may use
        // 20000 to 20003. The cast is there because adding to a 16-bit number yields an int.
        search.default_port = port;
        search.last_port = static_cast<std::uint16_t>(port + 3);
        search.bundle_dir = dir / "bundle";
        // Short times keep the tests quick; the tests that measure or race against the pause work
        // out their numbers from this value or set their own.
        search.probe_pause = 50ms;
        search.probe_limit = 300ms;
    }

    void TearDown() override {
        // Read before the exit, which empties the child record. A test that has already called
        // on_final_exit gets -1 here, and the check below matters then: waitpid with -1 would wait
        // for any child at all.
        const pid_t left = own_child_pid();
        on_final_exit(t.app);
        if (left > 0) {
            ::waitpid(left, nullptr, 0);
        }
    }

    std::string plan() {
        ::testing::internal::CaptureStderr();
        plan_model_server(t.app, search);
        return ::testing::internal::GetCapturedStderr();
    }

    // How the bundle's server was started: its arguments, then its three variables. Waits for
    // the record, since the shell does not wait for the server.
    std::string started() {
        // Gives the script up to 100 times 50 ms, about five seconds. It writes args before env,
        // so once OLLAMA_ORIGINS can be read from env, the args file is complete too.
        for (int i = 0; i < 100 && !testing::env_file_value(dir / "bundle/env", "OLLAMA_ORIGINS");
             ++i) {
            std::this_thread::sleep_for(50ms);
        }
        std::string out = testing::read_text(dir / "bundle/args");
        // Picks three variables in a fixed order, as the full environment differs between
        // machines. One that is missing shows up as "(unset)" and fails the comparison with
        // started_record().
        for (const char* name : {"OLLAMA_HOST", "OLLAMA_MODELS", "OLLAMA_ORIGINS"}) {
            out += std::string(name) + "=" +
                   testing::env_file_value(dir / "bundle/env", name).value_or("(unset)") + "\n";
        }
        return out;
    }

    // Gives -1 when the shell holds no child, so callers test for a value above zero. The record's
    // lock is held while the id is read.
    pid_t own_child_pid() {
        return t.state.get<OllamaChild>().with_lock(
            [](std::optional<Child>& child) { return child ? child->pid() : -1; });
    }

    std::string own(std::uint16_t p) { return "http://127.0.0.1:" + std::to_string(p); }

    // The expected counterpart of started(): the single argument "serve" on its own line, then the
    // three variables in the same order.
    std::string started_record(std::uint16_t p, const std::string& models) {
        return "serve\nOLLAMA_HOST=127.0.0.1:" + std::to_string(p) + "\nOLLAMA_MODELS=" + models +
               "\nOLLAMA_ORIGINS=corvantine-app://*,http://localhost:*,http://127.0.0.1:*\n";
    }

    // Members are destroyed in reverse order, so the app goes before the directory its paths point
    // into.
    testing::TempDir dir;
    testing::TestApp t;
    const std::uint16_t port = testing::free_port_block(4);
    ModelServerSearch search;
};

TEST_F(ModelServer, ARunningOllamaIsAdoptedAndNothingIsStarted) {
    // The listener of the first round closes at the end of the loop body, which frees the port for
    // the IPv6 round. The second plan has to replace the address recorded by the first.
    for (const auto family : {Family::v4, Family::v6}) {
        testing::LoopbackServer running(family, version_ok, testing::LoopbackServer::Mode::answer,
                                        port);
        EXPECT_EQ(plan(), "");
        const auto plane = t.state.get<OllamaPlane>().read();
        ASSERT_TRUE(plane);
        EXPECT_EQ(plane->base_url,
                  family == Family::v4 ? own(port) : "http://[::1]:" + std::to_string(port));
        EXPECT_FALSE(plane->embedded);
        EXPECT_FALSE(own_child_pid() > 0);
        EXPECT_FALSE(fs::exists(dir / "bundle/args"));
    }
}

TEST_F(ModelServer, WithoutOneTheBundlesOwnServerTakesTheDefaultPort) {
    EXPECT_EQ(plan(), "");
    const auto plane = t.state.get<OllamaPlane>().read();
    ASSERT_TRUE(plane);
    EXPECT_EQ(plane->base_url, own(port));
    EXPECT_TRUE(plane->embedded);
    EXPECT_EQ(started(), started_record(port, dir / "data/ollama-models"));
    EXPECT_TRUE(fs::is_directory(dir / "data/ollama-models"));
    // The server it started answers where the plan says.
    bool answered = false;
    // The script starts Node.js, which takes a while to listen, so the port is asked repeatedly
    // until it answers or 100 tries are used up.
    for (int i = 0; i < 100 && !answered; ++i) {
        answered = find_running_ollama_on(port, 300ms).has_value();
        std::this_thread::sleep_for(answered ? 0ms : 50ms);
    }
    EXPECT_TRUE(answered);
}

TEST_F(ModelServer, AnInstalledOllamaIsAskedFiveTimesAndItsPortLeftToIt) {
    testing::write_text(dir / "Ollama.app/marker", "");
    // One existing path is enough to count as installed; the first marker does not exist and must
    // not end the check.
    search.installed_markers = {dir / "nowhere", dir / "Ollama.app"};
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(plan(), "");
    // Five questions have four pauses between them, at 50 ms each at least 200 ms. The upper end
    // is left open, since a slow machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 4 * search.probe_pause);
    const auto plane = t.state.get<OllamaPlane>().read();
    ASSERT_TRUE(plane);
    // The default port is free here, yet the bundle's server goes to the next one, so that the
    // installed Ollama can still take its usual port later.
    EXPECT_EQ(plane->base_url, own(port + 1));
    EXPECT_EQ(started(), started_record(port + 1, dir / "data/ollama-models"));
}

TEST_F(ModelServer, AnInstalledOllamaThatComesUpWhileAskedIsAdopted) {
    search.installed_markers = {dir.path().string()};
    // With pauses of 200 ms the questions come at about 0, 200, 400, 600 and 800 ms. The server
    // appears at about 300 ms, so a later question finds it and none of the bundle's files are
    // run.
    search.probe_pause = 200ms;
    std::unique_ptr<testing::LoopbackServer> late;
    std::thread starter([&] {
        std::this_thread::sleep_for(300ms);
        late = std::make_unique<testing::LoopbackServer>(
            Family::v4, version_ok, testing::LoopbackServer::Mode::answer, port);
    });
    EXPECT_EQ(plan(), "");
    // The thread writes to late, which is declared before it and keeps the server alive to the end
    // of the test. Without the join, the thread's destructor would end the program.
    starter.join();
    const auto plane = t.state.get<OllamaPlane>().read();
    ASSERT_TRUE(plane);
    EXPECT_EQ(plane->base_url, own(port));
    EXPECT_FALSE(plane->embedded);
}

TEST_F(ModelServer, APortThatAnswersAnythingElseIsSkipped) {
    testing::LoopbackServer other(Family::v4, "HTTP/1.1 404 Not Found\r\n\r\n",
                                  testing::LoopbackServer::Mode::answer, port);
    testing::LoopbackServer other_v6(Family::v6, "", testing::LoopbackServer::Mode::close_at_once,
                                     static_cast<std::uint16_t>(port + 1));
    // Bound on the IPv6 loopback without listening: in use there.
    const int bound_v6 =
        testing::bind_socket(Family::v6, static_cast<std::uint16_t>(port + 2), false);
    // A port counts as free only if neither loopback address uses it. The first port is taken on
    // IPv4, the second and third only on IPv6, one of them without even listening, which leaves
    // port + 3.
    EXPECT_EQ(plan(), "");
    ::close(bound_v6);
    EXPECT_EQ(t.state.get<OllamaPlane>().read()->base_url, own(port + 3));
}

TEST_F(ModelServer, NoServerExecutableOrNoFreePortMeansNoModelServer) {
    // First a bundle directory without an executable, then no bundle directory at all; both end in
    // the same message.
    search.bundle_dir = dir / "empty";
    EXPECT_EQ(plan(), no_model_server);
    search.bundle_dir = std::nullopt;
    EXPECT_EQ(plan(), no_model_server);

    search.bundle_dir = dir / "bundle";
    // Narrows the search to a single port, which the 404 listener then occupies, so the executable
    // is there but has nowhere to listen.
    search.last_port = port;
    testing::LoopbackServer taken(Family::v4, "HTTP/1.1 404 Not Found\r\n\r\n",
                                  testing::LoopbackServer::Mode::answer, port);
    EXPECT_EQ(plan(), no_model_server);

    EXPECT_FALSE(t.state.get<OllamaPlane>().read());
    EXPECT_FALSE(own_child_pid() > 0);
    EXPECT_FALSE(fs::exists(dir / "bundle/args"));
}

TEST_F(ModelServer, TheModelDirectoryIsSeededFromTheBundleOnlyWhileItHasNoManifests) {
    testing::write_text(dir / "resources/ollama-models/manifests/registry/m", "manifest");
    testing::write_text(dir / "resources/ollama-models/blobs/sha256-1", "blob");
    EXPECT_EQ(plan(), "");
    EXPECT_EQ(testing::read_text(dir / "data/ollama-models/manifests/registry/m"), "manifest");
    EXPECT_EQ(testing::read_text(dir / "data/ollama-models/blobs/sha256-1"), "blob");

    // The first server is ended and reaped here because the second plan puts a new child into the
    // record, and TearDown knows only that one.
    const pid_t first = own_child_pid();
    on_final_exit(t.app);
    ::waitpid(first, nullptr, 0);
    // The data directory has its manifest from the first plan, so the second one copies nothing,
    // not even a blob that is new in the bundle.
    testing::write_text(dir / "resources/ollama-models/blobs/sha256-2", "newer");
    EXPECT_EQ(plan(), "");
    EXPECT_FALSE(fs::exists(dir / "data/ollama-models/blobs/sha256-2"));
}

TEST_F(ModelServer, WithoutADataDirectoryTheModelsGoUnderTheTemporaryDirectory) {
    testing::write_text(dir / "resources/ollama-models/manifests/m", "manifest");
    fs::create_directories(dir / "tmp");
    testing::ScopedEnv tmp("TMPDIR", dir / "tmp");
    // The path service reports an error instead of a directory. The models then go below TMPDIR,
    // and the seeding from the bundle happens there as well.
    t.platform.paths_value.data_dir = fail("no data directory");
    EXPECT_EQ(plan(), "");
    EXPECT_EQ(started(), started_record(port, dir / "tmp/ollama-models"));
    EXPECT_EQ(testing::read_text(dir / "tmp/ollama-models/manifests/m"), "manifest");
}

TEST_F(ModelServer, ExitKillsTheShellsOwnServerAndConsoleAndLeavesAnAdoptedOneRunning) {
    EXPECT_EQ(plan(), "");
    const pid_t own_server = own_child_pid();
    ASSERT_GT(own_server, 0);
    SpawnOptions console;
    console.program = "/bin/sleep";
    console.args = {"30"};
    auto console_child = spawn(console);
    ASSERT_TRUE(console_child);
    const pid_t console_pid = console_child->pid();
    // The console's record takes over the child, so its id was saved above for the check after the
    // exit.
    t.state.get<ConsoleChild>().replace(std::move(*console_child));

    on_final_exit(t.app);
    for (const pid_t pid : {own_server, console_pid}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }

    // A fresh app starts with empty records, so what it holds afterwards comes from adopting the
    // listener alone.
    testing::TestApp adopting;
    testing::LoopbackServer running(Family::v4, version_ok, testing::LoopbackServer::Mode::answer,
                                    static_cast<std::uint16_t>(port + 3));
    search.default_port = static_cast<std::uint16_t>(port + 3);
    plan_model_server(adopting.app, search);
    ASSERT_TRUE(adopting.state.get<OllamaPlane>().read());
    on_final_exit(adopting.app);
    EXPECT_TRUE(find_running_ollama_on(search.default_port, 300ms));
}

} // namespace
} // namespace cv::models
