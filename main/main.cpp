#include "main/startup.h"
#include "platform/gtk/gtk_platform.h"

int main(int argc, char** argv) {
#ifdef CV_TEST_EXIT_AT_START
    // A release that fails at start, for the rollback test; never in a build users get.
    return 70;
#endif
    // The shell reads no options of its own; the arguments go to the link service, which turns
    // corvantine: links into open-URL events.
    return cv::run_shell([argc, argv](const std::vector<std::string>& services) {
        return cv::platform::make_gtk_platform(services, argc, argv);
    });
}
