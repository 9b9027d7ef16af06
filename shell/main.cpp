#include "platform/gtk/gtk_platform.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    // The shell reads no options of its own; the arguments go to the link service, which turns
    // corvantine: links into open-URL events.
    return cv::run_shell([argc, argv](const std::vector<std::string>& services) {
        return cv::platform::make_gtk_platform(services, argc, argv);
    });
}
