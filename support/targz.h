#pragma once

// Unpacking a gzip'd tar archive into a directory. Entries that would reach outside the
// directory are refused before anything of them is written: absolute paths, ".." components,
// writing through a link, links that resolve outside, hard links to anything but a file
// unpacked before, and special files.

#include "support/result.h"

#include <filesystem>
#include <string_view>

namespace cv::targz {

inline constexpr std::string_view invalid_format = "invalid updater binary format";

// Unpacks `archive` (the whole gzip'd tar in memory) into the existing directory `dir`. On a
// failure part of the archive may have been written, always inside `dir`.
Status unpack(std::string_view archive, const std::filesystem::path& dir);

} // namespace cv::targz
