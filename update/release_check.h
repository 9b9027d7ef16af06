#pragma once

// The release check: asks the release service's endpoints in order whether a newer signed
// release exists for this machine.

#include "support/http_client.h"
#include "support/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::update {

inline constexpr std::string_view no_endpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view insecure_endpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view no_valid_manifest =
    "Could not fetch a valid release JSON from the remote";

struct CheckRequest {
    std::vector<std::string> endpoints; // templates, tried in order
    std::string current_version;
    std::string target; // "linux"
    std::string arch;   // "x86_64"
    http::Headers headers;
    // Versions never offered again (they were rolled back).
    std::vector<std::string> skip;
};

// A newer release for this machine.
struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
    http::Headers headers; // of the check request, reused for the download
};

// The operating system and processor this shell was built for, as the release service names
// them.
Result<std::pair<std::string, std::string>> build_target();

// An endpoint template with its placeholders filled in, each in plain ("{{arch}}") and
// percent-encoded ("%7B%7Barch%7D%7D") form.
std::string fill_endpoint(std::string_view endpoint,
                          const std::vector<std::pair<std::string, std::string>>& values);

// The newer release, nothing when there is none (or it is one to skip), or the reason the check
// failed.
Result<std::optional<Release>> check_release(const http::Client& client,
                                             const CheckRequest& request);

} // namespace cv::update
