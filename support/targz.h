#pragma once

// Unpacking a gzip'd tar archive into a directory. Entries that would reach outside the
// directory are refused before anything of them is written: absolute paths, ".." components,
// writing through a link, links that resolve outside, hard links to anything but a file
// unpacked before, and special files.

#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace cv::targz {

inline constexpr std::string_view invalid_format = "invalid updater binary format";

// What an archive may unpack to. A small package must not fill the disk: the bytes written may
// exceed the package's own size only by the ratio real packages reach, and never the cap.
struct Limits {
    std::uint64_t max_bytes = std::uint64_t{4} << 30;
    std::uint64_t base_bytes = std::uint64_t{64} << 20;
    std::uint64_t max_ratio = 50;
    std::size_t max_entries = 100000;

    // The most bytes an archive of `archive_size` bytes may unpack to.
    std::uint64_t bytes_for(std::size_t archive_size) const;
};

inline constexpr std::string_view too_large = "update_too_large";
inline constexpr std::string_view too_many_entries = "update_too_many_files";

// Unpacks `archive` (the whole gzip'd tar in memory) into the existing directory `dir`. On a
// failure part of the archive may have been written, always inside `dir`.
Status unpack(std::string_view archive, const std::filesystem::path& dir, Limits limits = {});

} // namespace cv::targz
