#include "main/startup.h"

#include "assets/content_policy.h"
#include "config/config.h"
#include "config/version.h"
#include "console/node_discovery.h"
#include "links/navigation.h"
#include "main/bridge.h"
#include "main/setup.h"
#include "shell/panic.h"
#include "shell/restart.h"
#include "update/rollback.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <pthread.h>
#include <unistd.h>

namespace cv {
namespace {

constexpr std::size_t config_stack_size = 8 * 1024 * 1024;

struct ConfigJob {
    std::optional<Config> config;
    bool panicked = false;
};

void* build_config_thread(void* arg) {
    auto* job = static_cast<ConfigJob*>(arg);
    pthread_setname_np(pthread_self(), "config");
    try {
        job->config = build_config();
    } catch (...) {
        job->panicked = true;
    }
    return nullptr;
}

// Builds the configuration on a named thread with an 8 MiB stack and waits for it.
Config build_config_on_own_thread() {
    ConfigJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, config_stack_size);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, build_config_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        panic("unable to create thread with 8MiB stack");
    }
    pthread_join(thread, nullptr);
    if (job.panicked || !job.config) {
        std::fprintf(stderr, "corvantine: the generated configuration panicked during creation\n");
        std::exit(101);
    }
    return std::move(*job.config);
}

std::vector<std::string> platform_services() {
    std::vector<std::string> services = {"deep-link", "notification", "dialog", "oauth-in-browser"};
    if (!release_key().empty()) {
        services.emplace_back("updater");
    }
    return services;
}

// Replaces this process with `executable`; returns only when that fails.
int exec_instead(const std::string& executable) {
    const char* argv[] = {executable.c_str(), nullptr};
    ::execv(executable.c_str(), const_cast<char* const*>(argv));
    std::fprintf(stderr, "corvantine: restart_failed: could not start %s\n", executable.c_str());
    return 1;
}

} // namespace

int run_shell(const PlatformFactory& make_platform) {
    install_panic_hook();
    // An update that failed to start last time, with no watchdog left to notice, is undone
    // before anything of it runs again.
    if (const auto exe = update::running_executable()) {
        if (const auto restored =
                update::roll_back_expired_trial(*exe, std::string(built_in::version))) {
            return exec_instead(restored->string());
        }
    }
    Runtime runtime;
    // The login shell that finds Node.js takes tens of milliseconds; it runs while the window
    // and its web view are built, and the records (NodePath among them) are registered once it
    // is done, when setup begins. Nothing reads a record before then: the page's requests and
    // the link events reach the shell only after setup.
    std::future<std::string> node = runtime.compute(console::discover_node);

    const auto platform = make_platform(platform_services());
    if (!platform) {
        panic("error while building corvantine-drovik");
    }
    StateRegistry state;

    const Config config = build_config_on_own_thread();
    App app{*platform, config, state, runtime};

    const int status = platform->run(platform::Hooks{
        .setup =
            [&app, &node] {
                register_state_records(app.state, NodePath{node.get()});
                run_setup(app);
            },
        .on_run_event =
            [&app](platform::RunEvent event) {
                if (event == platform::RunEvent::exit) {
                    on_final_exit(app);
                }
            },
        .on_command =
            [&app](platform::CommandRequest request, platform::Responder respond) {
                handle_invocation(app, std::move(request), std::move(respond));
            },
        .on_navigation =
            [&runtime](const platform::Navigation& navigation) {
                return links::allow_navigation(runtime, navigation);
            },
        .content_policy = [&app] { return assets::content_policy(app); },
        .run_in_background =
            [&runtime](std::function<void()> task) { runtime.spawn(std::move(task)); },
    });
    // Every thread the shell started ends before the state it uses: the exit handler asked them
    // to stop; here they are joined.
    runtime.stop();

    if (const auto next = take_restart_request()) {
        // A freshly installed build replaces this process; the exit handling above has run.
        return exec_instead(*next);
    }
    return status;
}

} // namespace cv
