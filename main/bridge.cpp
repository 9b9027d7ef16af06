/*
 * Passes a page's invocation through its gates in order, the access rule and then the notification
 * limit, and hands what is left to either the platform or the shell's dispatcher.
 */
#include "main/bridge.h"

#include "commands/dispatcher.h"
#include "commands/notification_limit.h"
#include "config/permissions.h"

namespace cv {

void handle_invocation(App& app, platform::CommandRequest request, platform::Responder respond) {
    if (!permissions::allowed(request.name, request.window_label, request.page_url)) {
        respond(fail("Command " + request.name + " not allowed by ACL"));
        return;
    }
    // The name test comes first, so other commands never reach admit, and a notification refused
    // by the access rule does not either.
    if (request.name == "plugin:notification|notify" &&
        !commands::page_notifications().admit(commands::NotificationLimit::Clock::now())) {
        respond(fail("notification_limited: the page raised more notifications than it may"));
        return;
    }
    if (request.name.starts_with("plugin:")) {
        app.platform.platform_command(std::move(request), std::move(respond));
        return;
    }
    commands::dispatch(app, std::move(request), std::move(respond));
}

} // namespace cv
