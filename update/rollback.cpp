/*
 * Keeps the state of an update's trial in a JSON record beside the bundle and puts the previous
 * bundle back when the trial is not closed in time. begin_trial opens the trial and end_trial
 * closes it. Meanwhile watch_trial, started from the previous bundle by start_watchdog, polls the
 * record and the shell's process, and roll_back_expired_trial judges the same record at a later
 * start. Both hand over to roll_back, which exchanges the bundles before it updates the record.
 * The processes share no state but these paths on disk.
 */
#include "update/rollback.h"

#include "config/built_in.h"
#include "shell/log.h"
#include "support/exec_report.h"
#include "support/fd_io.h"
#include "support/files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace cv::update {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Alive and not a zombie waiting for its parent.
bool running(pid_t pid) {
    // Signal 0 only asks whether the process exists. An error other than ESRCH, such as EPERM,
    // still means that it does, so the zombie test below decides.
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return false;
    }
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return false;
    }
    // The text looks like "1234 (name) S ...", and the name may itself contain ")", so the last
    // one is taken and the state letter stands two characters after it. A zombie needs this test
    // because signal 0 still succeeds for it.
    const auto close = stat->rfind(')');
    return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'Z';
}

// Compares the whole trial, deadline included, so a later trial of the same version counts as a
// different one. A record that cannot be read counts as closed.
bool trial_open(const BundlePlace& place, const Trial& trial) {
    const auto record = read_record(place.record);
    return record && record->trial == trial;
}

} // namespace

// For "/opt/App/app" this gives "/opt/App", "/opt/App.previous" and "/opt/App.update.json". The
// bundles are siblings because roll_back exchanges them by a rename, which cannot cross file
// systems.
BundlePlace BundlePlace::of(const fs::path& executable) {
    const fs::path bundle = executable.parent_path();
    const fs::path parent = bundle.parent_path();
    const std::string name = bundle.filename().string();
    return {bundle, parent / (name + ".previous"), parent / (name + ".update.json")};
}

// Wall-clock time, because the deadline is stored and compared by other processes, perhaps after a
// reboot, where a steady clock's origin would differ.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<fs::path> running_executable() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::nullopt;
    }
    return exe;
}

Result<UpdateRecord> read_record(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        return UpdateRecord{};
    }
    const auto text = read_utf8_file(file.string());
    if (!text) {
        return fail("update_record_unreadable: " + file.string());
    }
    // With exceptions turned off, bad text gives a discarded value. That is not an object either,
    // so one test covers both cases.
    const auto doc = json::parse(*text, nullptr, false);
    if (!doc.is_object()) {
        return fail("update_record_malformed: " + file.string());
    }
    UpdateRecord record;
    // Each member may be absent and then keeps its default, but one of the wrong type, or a trial
    // lacking a field, rejects the whole record.
    try {
        if (doc.contains("trial")) {
            const auto& t = doc.at("trial");
            record.trial =
                Trial{t.at("version").get<std::string>(), t.at("previous").get<std::string>(),
                      t.at("deadline_ms").get<std::int64_t>()};
        }
        if (doc.contains("rolled_back")) {
            record.rolled_back = doc.at("rolled_back").get<std::vector<std::string>>();
        }
        if (doc.contains("notice")) {
            record.notice = doc.at("notice").get<std::string>();
        }
    } catch (const json::exception&) {
        return fail("update_record_malformed: " + file.string());
    }
    return record;
}

Status write_record(const fs::path& file, const UpdateRecord& record) {
    json doc = {{"rolled_back", record.rolled_back}};
    if (record.trial) {
        doc["trial"] = {{"deadline_ms", record.trial->deadline_ms},
                        {"previous", record.trial->previous},
                        {"version", record.trial->version}};
    }
    if (record.notice) {
        doc["notice"] = *record.notice;
    }
    const fs::path temp = file.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        // Invalid UTF-8, for instance from a path in a message, is written as replacement
        // characters; the default handler would throw.
        out << doc.dump(-1, ' ', false, json::error_handler_t::replace);
        // Flushing here brings out buffered write errors while the old record is still in place.
        // The block then closes the stream before the rename.
        if (!out.flush()) {
            return fail("update_record_unwritable: " + temp.string());
        }
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        return fail("update_record_unwritable: " + file.string() + ": " + errno_text(errno));
    }
    return {};
}

Status begin_trial(const BundlePlace& place, const std::string& version,
                   const std::string& previous, std::int64_t deadline_ms) {
    auto record = read_record(place.record);
    if (!record) {
        // A record we cannot read would otherwise block every later update.
        append_log("update", record.error() + "; starting a new one");
        record = UpdateRecord{};
    }
    // Replaces a trial that is still open; the rolled-back versions and a pending notice carry
    // over.
    record->trial = Trial{version, previous, deadline_ms};
    return write_record(place.record, *record);
}

Status end_trial(const BundlePlace& place, const std::string& version) {
    auto record = read_record(place.record);
    if (!record) {
        return fail(record.error());
    }
    // The version test keeps a late call for one version from closing the trial of another.
    if (!record->trial || record->trial->version != version) {
        return {};
    }
    record->trial.reset();
    return write_record(place.record, *record);
}

Result<fs::path> roll_back(const BundlePlace& place, const std::string& why) {
    // Read before anything moves, so a bad record ends the rollback with both bundles untouched.
    // An error from the write at the end, by contrast, comes after they have changed places.
    auto record = read_record(place.record);
    if (!record) {
        return fail(record.error());
    }
    // Exchanges both names in one atomic step, so there is no moment without a bundle at the
    // bundle path. It fails, changing nothing, when either one is missing.
    if (::renameat2(AT_FDCWD, place.previous.c_str(), AT_FDCWD, place.bundle.c_str(),
                    RENAME_EXCHANGE) != 0) {
        return fail("rollback_failed: could not restore " + place.previous.string() + ": " +
                    errno_text(errno));
    }
    // The failed version now sits where the previous one was; nothing will start it again.
    std::error_code ec;
    fs::remove_all(place.previous, ec);
    if (ec) {
        append_log("update", "could not remove " + place.previous.string() + ": " + ec.message());
    }
    // Without an open trial there is no version to list, but the notice is still left.
    if (record->trial) {
        record->rolled_back.push_back(record->trial->version);
        record->trial.reset();
    }
    record->notice = why;
    if (auto written = write_record(place.record, *record); !written) {
        return fail(written.error());
    }
    append_log("update", why);
    return place.bundle / built_in::package_name;
}

Status start_detached(const std::string& program, const std::vector<std::string>& args) {
    // Owns the strings that argv points into, so it must not change once the pointers are taken.
    // Both are built before the fork because allocating in the child is not async-signal-safe.
    std::vector<std::string> store{program};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const auto not_started = [&program](int err) {
        return fail("start_failed: could not start " + program + ": " + errno_text(err));
    };
    ExecReport report;
    if (auto opened = report.open(); !opened) {
        return fail("start_failed: could not start " + program + ": " + opened.error());
    }
    // Forked twice so that the program is nobody's child here: no zombie is left to reap, and
    // it outlives an exec or exit of this process. Only async-signal-safe calls after fork.
    const pid_t first = ::fork();
    if (first < 0) {
        return not_started(errno);
    }
    if (first == 0) {
        ::setsid();
        // The middle process exits as soon as it has forked, which orphans the second child. That
        // child is not the session leader, so it cannot acquire a controlling terminal by opening
        // one.
        if (const pid_t second = ::fork(); second != 0) {
            if (second < 0) {
                report.fail_child(errno);
            }
            ::_exit(0);
        }
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // Closed at exec rather than now: the report pipe must stay open until then.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execv(argv[0], argv.data());
        // Reached only when execv fails, since a successful one does not return.
        report.fail_child(errno);
    }
    int status = 0;
    // Reaps the short-lived middle process, not the program, so the wait does not last as long as
    // the program runs. A signal only restarts it.
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    // The failure of the second fork or of the exec comes back here; a successful exec closes
    // the report without a word.
    if (const int err = report.outcome(); err != 0) {
        return not_started(err);
    }
    return {};
}

// Needs an open trial, or watch_trial ends at once. Running from the previous bundle matters:
// after the exchange that directory is the live bundle, so roll_back does not delete the
// watchdog's own files.
Status start_watchdog(const BundlePlace& place, pid_t pid) {
    return start_detached((place.previous / watchdog_name).string(),
                          {place.bundle.string(), std::to_string(pid)});
}

int watch_trial(const BundlePlace& place, pid_t pid, std::chrono::milliseconds poll) {
    const auto record = read_record(place.record);
    if (!record || !record->trial) {
        return 0;
    }
    // This copy identifies the trial being watched. If another update opens a new trial, the
    // comparison fails and this watchdog leaves without acting.
    const Trial trial = *record->trial;
    std::string why;
    while (true) {
        // The record is looked at before the process, so a shell that closed its trial and then
        // quit normally is not taken for a failure.
        if (!trial_open(place, trial)) {
            return 0;
        }
        if (!running(pid)) {
            why = "rolled_back: " + trial.version + " stopped before its first page; " +
                  trial.previous + " is back";
            break;
        }
        if (now_ms() >= trial.deadline_ms) {
            ::kill(pid, SIGKILL);
            // Its application name must be free before the restored version claims it.
            for (int i = 0; i < 100 && running(pid); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            why = "rolled_back: " + trial.version + " did not start in time; " + trial.previous +
                  " is back";
            break;
        }
        std::this_thread::sleep_for(poll);
    }
    // The process may have ended right after it closed the trial.
    if (!trial_open(place, trial)) {
        return 0;
    }
    const auto restored = roll_back(place, why);
    if (!restored) {
        append_log("update", restored.error());
        return 1;
    }
    if (auto started = start_detached(restored->string(), {}); !started) {
        append_log("update", started.error());
        return 1;
    }
    return 0;
}

std::optional<fs::path> roll_back_expired_trial(const fs::path& executable,
                                                const std::string& running_version) {
    const auto place = BundlePlace::of(executable);
    const auto record = read_record(place.record);
    // A start before the deadline is left alone, as its trial may still be in progress; from the
    // exact deadline on, it has expired. A trial of another version says nothing about this one.
    if (!record || !record->trial || record->trial->version != running_version ||
        now_ms() < record->trial->deadline_ms) {
        return std::nullopt;
    }
    const auto restored =
        roll_back(place, "rolled_back: " + running_version + " did not start last time; " +
                             record->trial->previous + " is back");
    if (!restored) {
        // A failed rollback gives the caller the same answer as no expired trial; only the log
        // tells them apart.
        append_log("update", restored.error());
        return std::nullopt;
    }
    return *restored;
}

} // namespace cv::update
