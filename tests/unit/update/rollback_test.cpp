/*
 * Exercises the trial that follows an update: a record names the new and the old version with a
 * deadline, and the trial ends either by being closed or by a rollback to the kept bundle. The
 * Rollback fixture builds both bundles as small scripts, so a test can tell from the script text
 * which version is in place and from the "started" file which one ran. The watchdog, the check at
 * the next start and the start watch inside the app are each driven against the same record file.
 * StartWatch adds a headless app whose page loads only when the test says so.
 */
#include "config/config.h"
#include "platform/headless/headless.h"
#include "support/process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scripts.h"
#include "tests/support/test_app.h"
#include "update/rollback.h"
#include "update/started.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

namespace {

using namespace cv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An installed bundle just updated from 0.4.0 to 0.5.0: the new one in place, the old one
// kept. Each shell is a script that notes its start in "started" beside the bundles.
class Rollback : public ::testing::Test {
  protected:
    // Also called directly by the watchdog test after it has emptied the folder, so it must
    // rebuild all that a case needs.
    void SetUp() override {
        apps = dir / "home" / "Applications";
        place = update::BundlePlace::of(apps / "Corvantine" / "corvantine-drovik");
        shell(place.bundle, "0.5.0");
        shell(place.previous, "0.4.0");
    }

    void shell(const fs::path& bundle, const std::string& version) {
        cv::testing::write_script(bundle / "corvantine-drovik",
                                  "#!/bin/sh\necho " + version + " >> '" +
                                      (apps / "started").string() + "'\n");
    }

    std::string started() const {
        std::error_code ec;
        return fs::exists(apps / "started", ec) ? cv::testing::read_text(apps / "started") : "";
    }

    // value() throws on an unreadable record, so a test using this fails instead of comparing
    // against an empty record.
    update::UpdateRecord record() const { return update::read_record(place.record).value(); }

    // The ASSERT leaves only this helper: a failure is recorded, but the calling test goes on.
    void open_trial(std::int64_t deadline_ms) {
        ASSERT_TRUE(update::begin_trial(place, "0.5.0", "0.4.0", deadline_ms));
    }

    cv::testing::TempDir dir;
    // Must stay after dir, because members are initialised in order and the value is built from
    // its path.
    cv::testing::ScopedEnv home{"HOME", (dir / "home").string()};
    fs::path apps;
    update::BundlePlace place;
};

TEST_F(Rollback, RecordRoundTripsAndAMissingOneIsEmpty) {
    EXPECT_EQ(record(), update::UpdateRecord{});
    // Every field is filled, so one lost in writing or reading breaks the comparison.
    const update::UpdateRecord full{
        update::Trial{"0.5.0", "0.4.0", 1234}, {"0.4.1"}, "rolled_back: x"};
    ASSERT_TRUE(update::write_record(place.record, full));
    EXPECT_EQ(record(), full);

    // Three kinds of damage: valid JSON that is no object, an object with a number where the
    // version text belongs, and text that is no JSON at all.
    for (const char* bad : {"[]", "{\"trial\":{\"version\":5}}", "not json"}) {
        cv::testing::write_text(place.record, bad);
        EXPECT_FALSE(update::read_record(place.record).has_value()) << bad;
    }
    // A record nobody can read does not block the next update.
    open_trial(99);
    EXPECT_EQ(record().trial, (update::Trial{"0.5.0", "0.4.0", 99}));
}

// The watchdog against a real process that runs, ends or hangs.
TEST_F(Rollback, WatchdogRollsBackWhenTheNewVersionEndsOrHangsAndOnlyThen) {
    struct Case {
        const char* name;
        std::vector<std::string> process; // the shell on trial
        bool closes_trial;                // it starts well
        std::int64_t deadline_in_ms;
        const char* reason; // nullptr: no rollback
    };
    // Each case leaves one possible cause. "true" exits at once with 30 s still to go, so only its
    // end can trigger the rollback; "sleep 30" with a 300 ms deadline is still running when its
    // time is up. The third also sleeps, but its trial is closed. These processes merely stand for
    // the shell; the bundle scripts show which version gets started afterwards.
    const std::vector<Case> cases = {
        {"ends before its first page",
         {"true"},
         false,
         30000,
         "rolled_back: 0.5.0 stopped before its first page; 0.4.0 is back"},
        {"hangs past the deadline",
         {"sleep", "30"},
         false,
         300,
         "rolled_back: 0.5.0 did not start in time; 0.4.0 is back"},
        {"starts well", {"sleep", "30"}, true, 30000, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A rollback moves the bundles and changes the record, so each case starts from an empty
        // folder.
        fs::remove_all(apps);
        SetUp();
        open_trial(update::now_ms() + c.deadline_in_ms);
        auto child =
            spawn({.program = c.process[0],
                   .args = std::vector<std::string>(c.process.begin() + 1, c.process.end())});
        ASSERT_TRUE(child.has_value()) << child.error();
        // Closed before the watch begins, so the watchdog has to return while the process is still
        // running.
        if (c.closes_trial) {
            ASSERT_TRUE(update::end_trial(place, "0.5.0"));
        }
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(update::watch_trial(place, child->pid(), 20ms), 0);
        // 10 s lies well below both the 30 s sleep and the 30 s deadlines, so a watch that merely
        // waited for either would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
        (void)child->kill();
        (void)child->wait();

        if (!c.reason) {
            EXPECT_EQ(record(), update::UpdateRecord{});
            EXPECT_TRUE(fs::exists(place.previous));
            EXPECT_EQ(started(), "");
            continue;
        }
        // The old bundle is back in place and started; the failed one is gone.
        EXPECT_NE(cv::testing::read_text(place.bundle / "corvantine-drovik").find("0.4.0"),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(place.previous));
        EXPECT_EQ(record(), (update::UpdateRecord{std::nullopt, {"0.5.0"}, c.reason}));
        // The restored version runs on its own and may write its line after watch_trial has
        // returned; this allows it 200 × 20 ms = 4 s.
        for (int i = 0; i < 200 && started().empty(); ++i) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(started(), "0.4.0\n");
    }
}

TEST_F(Rollback, NextStartRollsBackOnlyAnExpiredTrialOfItsOwnVersion) {
    const auto exe = place.bundle / "corvantine-drovik";
    EXPECT_EQ(update::roll_back_expired_trial(exe, "0.5.0"), std::nullopt) << "no trial";

    open_trial(update::now_ms() + 60000);
    EXPECT_EQ(update::roll_back_expired_trial(exe, "0.5.0"), std::nullopt) << "still in time";

    // Opening a trial replaces the one before, here with a deadline already 1 ms in the past. From
    // now on only the version asked for decides.
    open_trial(update::now_ms() - 1);
    EXPECT_EQ(update::roll_back_expired_trial(exe, "0.4.0"), std::nullopt) << "another version";
    EXPECT_TRUE(fs::exists(place.previous));

    // The path returned equals the old one because the kept bundle takes the place of the failed
    // one; the script's text shows the exchange.
    EXPECT_EQ(update::roll_back_expired_trial(exe, "0.5.0"), exe);
    EXPECT_NE(cv::testing::read_text(exe).find("0.4.0"), std::string::npos);
    EXPECT_EQ(record(),
              (update::UpdateRecord{std::nullopt,
                                    {"0.5.0"},
                                    "rolled_back: 0.5.0 did not start last time; 0.4.0 is back"}));
}

// A program that cannot be started is an error, not a silent success; the watchdog says so.
TEST_F(Rollback, ProgramThatCannotStartIsReported) {
    const auto plain = apps / "not-executable";
    cv::testing::write_text(plain, "#!/bin/sh\n");
    // One path does not exist, the other exists but lacks execute permission; both must come back
    // as errors from the call itself.
    for (const auto& program : {apps / "missing", plain}) {
        const auto result = update::start_detached(program.string(), {});
        ASSERT_FALSE(result.has_value()) << program;
        // rfind with position 0 matches only at the start, so this checks the prefix and leaves
        // the system's own wording after it open.
        EXPECT_EQ(
            result.error().rfind("start_failed: could not start " + program.string() + ": ", 0), 0u)
            << result.error();
    }
    // The counterpart to the failures above: the same call with a runnable script has to succeed.
    ASSERT_TRUE(update::start_detached((place.previous / "corvantine-drovik").string(), {}));
    for (int i = 0; i < 200 && started().empty(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(started(), "0.4.0\n");

    // The restored version cannot start: the watchdog rolled back but fails.
    fs::permissions(place.previous / "corvantine-drovik", fs::perms(0644));
    open_trial(update::now_ms() + 30000);
    // The process id is far above those systems normally hand out, so the watchdog finds no such
    // process and rolls back long before the 30 s are over.
    EXPECT_EQ(update::watch_trial(place, 999999999, 20ms), 1);
    EXPECT_NE(
        cv::testing::read_text(cv::testing::log_file())
            .find("start_failed: could not start " + (place.bundle / "corvantine-drovik").string()),
        std::string::npos);
}

// The start watch in the shell: the trial closes only once the console answers and the first
// page has loaded; a waiting notice reaches the page as an update error event at that moment.
class StartWatch : public Rollback {
  protected:
    void SetUp() override {
        // The override hides the base version, so it has to be called for the bundles to exist.
        // The app's version then matches the trial's.
        Rollback::SetUp();
        config.version = "0.5.0";
    }

    // Waits until `check` holds, up to 5 s.
    template <class F> bool eventually(F check) {
        for (int i = 0; i < 250 && !check(); ++i) {
            std::this_thread::sleep_for(20ms);
        }
        // Asks once more after the last sleep, so a condition met during it still counts. The
        // check may therefore run again after it has already held.
        return check();
    }

    cv::testing::TestApp test_app;
    // These refer into test_app and must be declared after it.
    platform::HeadlessPlatform& platform = test_app.platform;
    Config& config = test_app.config;
    App& app = test_app.app;
};

TEST_F(StartWatch, TrialClosesOnceTheConsoleAnswersAndTheFirstPageHasLoaded) {
    // Port 0 lets the system pick a free port, which is then read back.
    const int listener = cv::testing::bind_socket(loopback::Family::v4, 0, true);
    const auto port = cv::testing::bound_port(listener);
    open_trial(update::now_ms() + 60000);

    update::watch_start(app, port, place.bundle / "corvantine-drovik");
    // Gives the watch time to reach the console, so that the missing page is the only thing
    // holding the trial open.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(record().trial.has_value()) << "the page has not loaded yet";

    platform.main().load_page();
    EXPECT_TRUE(eventually([&] { return !record().trial; }));
    EXPECT_TRUE(platform.main().scripts().empty()) << "no notice, no event";
    // A reload later is no first page again.
    EXPECT_NO_THROW(platform.main().load_page());
    ::close(listener);
}

TEST_F(StartWatch, WithoutAConsoleTheTrialStaysOpenForTheWatchdog) {
    // The deadline passes 200 ms before the 600 ms sleep ends: even then the start watch neither
    // closes the trial nor rolls back.
    open_trial(update::now_ms() + 400);
    update::watch_start(app, std::nullopt, place.bundle / "corvantine-drovik");
    platform.main().load_page();
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(record().trial.has_value());
}

TEST_F(StartWatch, RestoredVersionTellsItsPageOnce) {
    config.version = "0.4.0";
    const std::string reason = "rolled_back: 0.5.0 stopped before its first page; 0.4.0 is back";
    // The state a rollback leaves behind: no open trial, the failed version listed and a notice
    // waiting.
    ASSERT_TRUE(update::write_record(place.record, {std::nullopt, {"0.5.0"}, reason}));
    const int listener = cv::testing::bind_socket(loopback::Family::v4, 0, true);

    update::watch_start(app, cv::testing::bound_port(listener), place.bundle / "corvantine-drovik");
    platform.main().load_page();
    const auto scripts = platform.main().wait_for_scripts(1, 5s);
    ASSERT_EQ(scripts.size(), 1u);
    // nlohmann::json sorts object keys, so dump() gives a fixed text that can be compared whole.
    const nlohmann::json payload = {{"detail", {{"reason", reason}}}, {"phase", "error"}};
    EXPECT_EQ(scripts[0], "window.dispatchEvent(new CustomEvent('corvantine-update',{detail:" +
                              payload.dump() + "}));");
    // The notice may be cleared slightly after the script has run, hence the wait. The list of
    // failed versions has to outlive it.
    EXPECT_TRUE(eventually([&] { return !record().notice; }));
    EXPECT_EQ(record().rolled_back, std::vector<std::string>{"0.5.0"});

    // The next start has nothing to say.
    platform.main().clear();
    update::watch_start(app, cv::testing::bound_port(listener), place.bundle / "corvantine-drovik");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(platform.main().scripts().empty());
    ::close(listener);
}

} // namespace
