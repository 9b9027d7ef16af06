#include "assets/content_policy.h"

#include "config/built_in.h"
#include "shell/state.h"
#include "support/url.h"

#include <algorithm>

namespace cv::assets {
namespace {

// The origin of an http(s) URL, when it has nothing that could end a policy directive.
std::optional<std::string> web_origin(std::string_view text) {
    const auto url = url::parse(text);
    if (!url || (url->scheme != "http" && url->scheme != "https")) {
        return std::nullopt;
    }
    std::string origin = url->origin();
    const bool plain = std::all_of(origin.begin(), origin.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '/' ||
               c == '.' || c == '-' || c == '[' || c == ']';
    });
    return plain ? std::optional(std::move(origin)) : std::nullopt;
}

void add(std::string& list, const std::optional<std::string>& source) {
    if (source && list.find(" " + *source + " ") == std::string::npos &&
        !list.ends_with(" " + *source)) {
        list += " " + *source;
    }
}

} // namespace

std::string content_policy(const PolicySources& sources) {
    std::string connect = "'self' " + std::string(built_in::ipc_scheme) + "://localhost";
    if (sources.console_port) {
        add(connect, "http://127.0.0.1:" + std::to_string(*sources.console_port));
    }
    if (sources.ollama_base_url) {
        add(connect, web_origin(*sources.ollama_base_url));
    }
    // Services on this computer's loopback address: the console may link the page to a remote
    // service running here (a development or test stand-in), which the page then calls directly
    // from the same document.
    add(connect, "http://127.0.0.1:*");
    add(connect, web_origin(built_in::default_remote_origin));
    add(connect, web_origin(built_in::alternate_remote_origin));
    // Any host under the sign-in service's suffix: each project has its own.
    if (const auto host = web_origin("https://signin" + std::string(built_in::signin_host_suffix));
        host && built_in::signin_host_suffix.starts_with('.')) {
        const std::string wildcard = "*" + std::string(built_in::signin_host_suffix);
        add(connect, "https://" + wildcard);
        add(connect, "wss://" + wildcard);
    }
    return "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; "
           "connect-src " +
           connect +
           "; frame-src http: https:; img-src 'self' data: blob: https:; "
           "style-src 'self' 'unsafe-inline'; font-src 'self' data:; worker-src 'self' blob:; "
           "form-action 'self'";
}

std::string content_policy(App& app) {
    PolicySources sources;
    sources.console_port = app.state.get<ConsolePort>().read();
    if (const auto plane = app.state.get<OllamaPlane>().read()) {
        sources.ollama_base_url = plane->base_url;
    }
    return content_policy(sources);
}

} // namespace cv::assets
