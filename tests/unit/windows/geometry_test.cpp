/*
 * Covers how a window's rectangle is fitted to the monitors, read from window.json at start and
 * written back after changes. ClampRect tests the pure calculation with tables. The other tests
 * use Remembering, which points a headless app at a temporary configuration folder, and they judge
 * the result by the actions the window recorded or by the file's exact text. The saving tests
 * depend on real time: an event is followed by a quiet period before anything is written.
 */
#include "tests/support/test_app.h"
#include "windows/geometry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using cv::platform::Position;
using cv::platform::Size;
using cv::platform::WindowEvent;
using cv::windows::Rect;
using namespace std::chrono_literals;

TEST(ClampRect, KeepsWindowsMostlyOnAMonitorAndCentresTheRest) {
    const std::vector<Rect> one = {{0, 0, 1920, 1080}};
    const std::vector<Rect> two = {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
    const std::vector<Rect> left = {{0, 0, 1920, 1080}, {-1920, 0, 1920, 1080}};
    const std::vector<Rect> square = {{0, 0, 1000, 1000}};
    const std::vector<Rect> tie = {{0, 0, 1000, 1000}, {1000, 0, 600, 700}};
    struct Case {
        std::string name;
        Rect remembered;
        std::vector<Rect> monitors;
        double scale;
        Rect expected;
    };
    // Rectangles are x, y, width, height. A window stays where it was if at least 40 per cent of
    // its area is on a monitor: at x = 600 on the 1000 wide square, 400 of 1000 columns remain, at
    // 610 only 390. Otherwise it is centred: 800x700 on 1920x1080 gives (1920 - 800) / 2 = 560 and
    // (1080 - 700) / 2 = 190. The minimum size grows with the scale, 390x620 times 1.5 being
    // 585x930, but the monitor limits it: at scale 2 the height would be 1240 and is cut to 1080.
    const std::vector<Case> cases = {
        {"86 per cent on the monitor", {0, 0, 2000, 1200}, one, 1, {0, 0, 1920, 1080}},
        {"35 per cent: centred", {0, 0, 3000, 2000}, one, 1, {0, 0, 1920, 1080}},
        {"35 per cent elsewhere: centred", {-1000, -500, 3000, 2000}, one, 1, {0, 0, 1920, 1080}},
        {"exactly 40 per cent stays", {600, 0, 1000, 1000}, square, 1, {600, 0, 1000, 1000}},
        {"39 per cent is centred", {610, 0, 1000, 1000}, square, 1, {0, 0, 1000, 1000}},
        {"monitor gone", {5000, 5000, 800, 700}, one, 1, {560, 190, 800, 700}},
        {"minimum size at scale 2", {100, 100, 100, 100}, one, 2, {100, 100, 780, 1080}},
        {"minimum size at scale 1.5", {0, 0, 1, 1}, one, 1.5, {0, 0, 585, 930}},
        {"limited by its own monitor", {1920, 0, 2400, 1400}, two, 1, {1920, 0, 2400, 1400}},
        {"left of the first monitor", {-1800, 100, 1000, 700}, left, 1, {-1800, 100, 1000, 700}},
        {"equal overlaps: the last monitor", {500, 0, 1000, 620}, tie, 1, {500, 0, 600, 620}},
        // Areas near 2^64 must not wrap into a false 40 per cent.
        {"huge", {100, 100, 4294967295u, 4294967295u}, one, 1, {0, 0, 1920, 1080}},
    };
    for (const auto& c : cases) {
        const Rect r = cv::windows::clamp_rect(c.remembered, c.monitors, c.scale);
        EXPECT_EQ(r, c.expected) << c.name << ": got " << r.x << "," << r.y << " " << r.w << "x"
                                 << r.h;
    }
}

// A test app whose configuration directory is a temporary folder.
struct Remembering {
    cv::testing::TempDir dir;
    cv::testing::TestApp t;
    fs::path file = dir / "config/window.json";
    // Has to happen before start(), which looks for the remembered rectangle in this directory.
    Remembering() { t.platform.paths_value.config_dir = (dir / "config").string(); }
    cv::platform::HeadlessWindow& window() { return t.platform.main(); }
    void start(std::chrono::milliseconds quiet = 100ms) {
        cv::windows::restore_and_remember_geometry(t.app, quiet);
    }
    // Waits until the file has the expected text, up to `limit`.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit) {
        // Compares the whole text, so a file that exists with other content keeps the wait going
        // until the limit.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(file) && cv::testing::read_text(file) == text) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

TEST(GeometryRestore, AppliesAValidRememberedRectangleOnly) {
    // The size is applied before the position, and the order counts in the comparison.
    const std::vector<std::string> restoring = {"size:900x700", "position:-10,20"};
    struct Case {
        std::optional<std::string> file;
        std::vector<std::string> actions;
    };
    // One bad field rejects the whole rectangle. Numbers must be written as integers, so 10.0 and
    // 9e2 fail despite their whole values. x stops at 2147483647 and w at 4294967295, and the
    // cases go one beyond each. Key order, white space and additional keys do not matter, but text
    // after the object does.
    const std::vector<Case> cases = {
        {std::nullopt, {}},
        {R"({"h":700,"w":900,"x":-10,"y":20})", restoring},
        {" {\"y\":20, \"x\":-10, \"w\":900, \"h\":700, \"extra\":true}\n", restoring},
        {R"({"h":700,"w":900,"x":10.0,"y":20})", {}},
        {R"({"h":700,"w":9e2,"x":-10,"y":20})", {}},
        {R"({"h":700,"w":-900,"x":-10,"y":20})", {}},
        {R"({"h":700,"x":-10,"y":20})", {}},
        {R"({"h":700,"w":"900","x":-10,"y":20})", {}},
        {R"({"h":700,"w":900,"x":2147483648,"y":20})", {}},
        {R"({"h":700,"w":4294967296,"x":-10,"y":20})", {}},
        {R"({"h":700,"w":900,"x":-10,"y":20}x)", {}},
        {"[700,900,-10,20]", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // A new app for each case, so recorded actions and files do not carry over.
        Remembering r;
        if (c.file) {
            cv::testing::write_text(r.file, *c.file);
        }
        r.start();
        EXPECT_EQ(r.window().actions(), c.actions) << c.file.value_or("(no file)");
    }
}

TEST(GeometryRestore, LimitsTheExtremesOfTheRememberedValues) {
    Remembering r;
    // The largest sizes and the smallest x that still fit their types, so they pass the reading
    // step and reach the clamping. Hardly any of that area is on a monitor, so the window is cut
    // to 2560x1440 and centred on the first one, which gives 0,0.
    cv::testing::write_text(r.file, R"({"h":4294967295,"w":4294967295,"x":-2147483648,"y":0})");
    r.window().set_monitors({{0, 0, 2560, 1440}, {2560, 0, 1920, 1080}});
    r.start();
    EXPECT_EQ(r.window().actions(), (std::vector<std::string>{"size:2560x1440", "position:0,0"}));
}

TEST(GeometryRestore, AWindowWithoutMonitorsKeepsItsDefaults) {
    Remembering r;
    cv::testing::write_text(r.file, R"({"h":700,"w":900,"x":-10,"y":20})");
    // The file is valid, but without a monitor there is nothing to fit it to, so neither size nor
    // position is set.
    r.window().set_monitors({});
    r.start();
    EXPECT_TRUE(r.window().actions().empty());
}

TEST(GeometryMemory, SavesTheOuterFrameOnceTheWindowIsStill) {
    Remembering r;
    r.start();
    r.window().set_geometry(Position{-10, 20}, Size{900, 700});
    r.window().fire(WindowEvent::moved);
    ASSERT_TRUE(r.wait_for(R"({"h":700,"w":900,"x":-10,"y":20})", 3s));
    // Written whole through a temporary file that does not stay behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(r.file.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"window.json"});

    // The next launch puts the window back there.
    cv::testing::TestApp next;
    // A second app on the same folder stands for the next launch.
    next.platform.paths_value.config_dir = r.file.parent_path().string();
    cv::windows::restore_and_remember_geometry(next.app);
    EXPECT_EQ(next.platform.main().actions(),
              (std::vector<std::string>{"size:900x700", "position:-10,20"}));
}

TEST(GeometryMemory, ABurstOfMovesSavesOnceAfterTheQuietPeriod) {
    Remembering r;
    r.start(cv::windows::geometry_quiet_period);
    // The 49 pauses of 18 ms stretch the burst to about 0.9 s, yet each is far shorter than the
    // quiet period, so every event has to put the save off again. The last step, i = 49, gives the
    // values expected below: x 49, y 98, width 1049.
    for (int i = 0; i < 50; ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(18ms);
        }
        r.window().set_geometry(Position{i, 2 * i}, Size{1000U + i, 800});
        r.window().fire(i % 2 == 0 ? WindowEvent::moved : WindowEvent::resized);
    }
    // Taken after the last event, so the measured wait can come out slightly shorter than the real
    // one; the lower bound of 800 ms leaves room for that.
    const auto last_event = std::chrono::steady_clock::now();
    EXPECT_FALSE(fs::exists(r.file)) << "saved during the burst";

    ASSERT_TRUE(r.wait_for(R"({"h":800,"w":1049,"x":49,"y":98})", 3s));
    const auto waited = std::chrono::steady_clock::now() - last_event;
    EXPECT_GE(waited, 800ms);
    EXPECT_LT(waited, 2500ms);

    struct stat first {};
    ASSERT_EQ(::stat(r.file.c_str(), &first), 0);
    std::this_thread::sleep_for(1200ms);
    struct stat later {};
    ASSERT_EQ(::stat(r.file.c_str(), &later), 0);
    // Each save replaces the file by a new one with its own inode, so an unchanged number after
    // another 1.2 s means there was no second save.
    EXPECT_EQ(later.st_ino, first.st_ino) << "written more than once";
}

TEST(GeometryMemory, AMinimisedOrFullScreenWindowIsNotSaved) {
    const std::string saved = R"({"h":700,"w":900,"x":-10,"y":20})";
    for (const std::string state : {"minimised", "full screen"}) {
        Remembering r;
        cv::testing::write_text(r.file, saved);
        r.start(20ms);
        r.window().clear();
        // Differs from the saved rectangle, so a wrong save would change the file.
        r.window().set_geometry(Position{0, 0}, Size{400, 300});
        if (state == "minimised") {
            r.window().set_minimized(true);
        } else {
            r.window().set_fullscreen(true);
        }
        // Fired only after the state is set, so the window is already minimised or full screen
        // whenever the save looks at it.
        r.window().fire(WindowEvent::resized);
        // Twenty times the 20 ms quiet period, enough for a wrong save to show.
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(cv::testing::read_text(r.file), saved) << state;
    }
}

} // namespace
