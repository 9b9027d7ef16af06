/*
 * Asks the release endpoints for a manifest and decides whether it offers this build something to
 * install. check_release has the endpoint URLs filled and checked, takes the first usable
 * manifest, drops a version that is not newer or is on the skip list, and picks the package for
 * the platform. Having no update is a success with an empty optional; an error means the question
 * could not be answered.
 */
#include "update/release_check.h"

#include "shell/log.h"
#include "support/percent.h"
#include "update/manifest.h"

#include <nlohmann/json.hpp>

namespace cv::update {

namespace {

// The search resumes behind the inserted text, so a value that contains `from` is not replaced
// again. `from` must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// The JSON reader's reason without its internal error number.
std::string json_reason(const nlohmann::json::exception& e) {
    std::string_view text = e.what();
    if (text.starts_with("[json.exception.")) {
        if (const auto end = text.find("] "); end != std::string_view::npos) {
            text.remove_prefix(end + 2);
        }
    }
    return std::string(text);
}

// The filled endpoints, each checked to be an https URL, before any is asked.
Result<std::vector<std::string>> endpoint_urls(const CheckRequest& request) {
    const std::vector<std::pair<std::string, std::string>> values = {
        {"current_version", percent::encode_unreserved(request.current_version)},
        {"target", request.target},
        {"arch", request.arch},
        {"bundle_type", "app"},
    };
    std::vector<std::string> urls;
    for (const auto& endpoint : request.endpoints) {
        auto url = fill_endpoint(endpoint, values);
        const auto scheme = http::url_scheme(url);
        if (!scheme) {
            return fail(scheme.error());
        }
        if (*scheme != "https") {
            return fail(std::string(insecure_endpoint));
        }
        urls.push_back(std::move(url));
    }
    return urls;
}

// The first manifest an endpoint gives; nothing when the first answer is 204.
Result<std::optional<Manifest>> fetch_manifest(const http::Client& client,
                                               const CheckRequest& request) {
    const auto urls = endpoint_urls(request);
    if (!urls) {
        return fail(urls.error());
    }
    // Keeps the latest transport or manifest failure for the final message. A status outside 200
    // to 299 is logged but not kept, so when every endpoint answers 500 the message is
    // no_valid_manifest.
    std::optional<std::string> last_failure;
    for (const auto& url : *urls) {
        const auto response = client.get(url, request.headers);
        if (!response) {
            append_log("update", "update endpoint request failed: " + response.error());
            last_failure = response.error();
            continue;
        }
        // Tested before the general success range, which includes 204: such an answer has no body
        // to parse, and later endpoints are not asked.
        if (response->status == 204) {
            return std::optional<Manifest>{};
        }
        if (!is_success(response->status)) {
            append_log("update", "update endpoint did not respond with a successful status code");
            continue;
        }
        nlohmann::json json;
        try {
            json = nlohmann::json::parse(response->body);
        } catch (const nlohmann::json::exception& e) {
            // A body that is not JSON ends the check here, whereas JSON that is no fitting
            // manifest lets the next endpoint be tried.
            return fail(json_reason(e));
        }
        auto manifest = read_manifest(json);
        if (!manifest) {
            append_log("update", manifest.error());
            last_failure = manifest.error();
            continue;
        }
        return std::optional<Manifest>(std::move(*manifest));
    }
    return fail(last_failure.value_or(std::string(no_valid_manifest)));
}

// Entries are compared as versions, not as text, and one that does not parse matches nothing.
bool is_skipped(const Version& version, const std::vector<std::string>& skip) {
    for (const auto& text : skip) {
        if (const auto v = parse_version(text); v && compare(*v, version) == 0) {
            return true;
        }
    }
    return false;
}

Result<std::string> build_os() {
#if defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(_WIN32)
    return "windows";
#else
    return fail("Unsupported OS, expected one of `linux`, `darwin` or `windows`.");
#endif
}

Result<std::string> build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#else
    return fail("Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` "
                "or `aarch64`.");
#endif
}

} // namespace

Result<std::pair<std::string, std::string>> build_target() {
    const auto os = build_os();
    const auto arch = build_arch();
    if (!os) {
        return fail(os.error());
    }
    if (!arch) {
        return fail(arch.error());
    }
    return std::pair{*os, *arch};
}

std::string fill_endpoint(std::string_view endpoint,
                          const std::vector<std::pair<std::string, std::string>>& values) {
    std::string url(endpoint);
    for (const auto& [name, value] : values) {
        // Both spellings of the braces are replaced, since an endpoint may be written
        // percent-encoded. For linux on x86_64, `/{{target}}/{{arch}}` becomes `/linux/x86_64`; a
        // placeholder with a name not in `values` stays as it is.
        replace_all(url, "{{" + name + "}}", value);
        replace_all(url, "%7B%7B" + name + "%7D%7D", value);
    }
    return url;
}

Result<std::optional<Release>> check_release(const http::Client& client,
                                             const CheckRequest& request) {
    if (request.endpoints.empty()) {
        return fail(std::string(no_endpoints));
    }
    const auto current = parse_version(request.current_version);
    if (!current) {
        return fail("the running version \"" + request.current_version +
                    "\" is not a semantic version");
    }
    auto manifest = fetch_manifest(client, request);
    if (!manifest) {
        return fail(manifest.error());
    }
    // The empty answer is tested first because the other two tests read the manifest. With 1.4.0
    // running, 1.4.0 and 1.3.9 give nothing, and 1.5.0 gives nothing only when skipped. Coming
    // before the platform lookup, this lets an up-to-date build accept a manifest that lacks its
    // platform.
    if (!*manifest || compare((*manifest)->version, *current) <= 0 ||
        is_skipped((*manifest)->version, request.skip)) {
        return std::optional<Release>{};
    }
    auto& m = **manifest;
    // The request's headers go along so that the download can send them too.
    Release release{m.version.text(), m.notes, m.pub_date, {}, {}, request.headers};
    if (m.platforms) {
        const std::string base = request.target + "-" + request.arch;
        // The more specific key wins: `linux-x86_64-app` is tried before `linux-x86_64`.
        const std::vector<std::string> keys = {base + "-app", base};
        for (const auto& key : keys) {
            if (const auto it = m.platforms->find(key); it != m.platforms->end()) {
                release.url = it->second.url;
                release.signature = it->second.signature;
                return std::optional<Release>(std::move(release));
            }
        }
        return fail("none of the platform keys `" + keys[0] + "`, `" + keys[1] +
                    "` was found in the response's `platforms` object");
    }
    // read_manifest sets `package` whenever it leaves `platforms` unset, so the access needs no
    // test of its own.
    release.url = m.package->url;
    release.signature = m.package->signature;
    return std::optional<Release>(std::move(release));
}

} // namespace cv::update
