// The watchdog an update leaves behind: corvantine-update-watchdog BUNDLE PID. It watches the
// shell (process PID) that is restarting into the new version of BUNDLE, and rolls the update
// back when that version does not start (see update/rollback.h).

#include "config/built_in.h"
#include "update/rollback.h"

#include <charconv>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    pid_t pid = 0;
    const std::string_view pid_text = argc == 3 ? argv[2] : "";
    const auto parsed = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (argc != 3 || parsed.ec != std::errc() || parsed.ptr != pid_text.data() + pid_text.size() ||
        pid <= 0) {
        std::fprintf(stderr, "usage: corvantine-update-watchdog BUNDLE PID\n");
        return 2;
    }
    const auto executable = std::filesystem::path(argv[1]) / cv::built_in::package_name;
    return cv::update::watch_trial(cv::update::BundlePlace::of(executable), pid,
                                   std::chrono::milliseconds(250));
}
