#pragma once

// The release manifest the release service answers with.

#include "support/result.h"
#include "update/semver.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace cv::update {

struct PackageEntry {
    std::string url;
    std::string signature; // base64 of the whole signature file
};

struct Manifest {
    Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // By platform key ("linux-x86_64"); nothing when the manifest serves one platform only.
    std::optional<std::map<std::string, PackageEntry>> platforms;
    // The one package of a manifest without `platforms`.
    std::optional<PackageEntry> package;
};

// Reads a manifest from parsed JSON; the error names the member that does not fit.
Result<Manifest> read_manifest(const nlohmann::json& json);

} // namespace cv::update
