#pragma once

// Semantic versions: parsing, writing back and precedence order (pre-release identifiers
// compared field by field, build metadata ignored for precedence).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;
    std::vector<std::string> build;

    // major.minor.patch, then "-" and the pre-release, then "+" and the build, when present.
    std::string text() const;
};

std::optional<Version> parse_version(std::string_view text);

// Precedence: two versions that differ only in build metadata are equal.
std::strong_ordering compare(const Version& a, const Version& b);

} // namespace cv::update
