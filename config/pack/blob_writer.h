#pragma once

// Builds the packed front end from (key, bytes) pairs.

#include "support/result.h"

#include <string>
#include <utility>
#include <vector>

namespace cv::assets {

struct PackedFile {
    std::string key;        // "/" + the path relative to the front end's root
    std::string raw;        // the file's bytes (dropped once compressed)
    std::string compressed; // filled by compress_files
    std::uint64_t raw_size = 0;
};

// Compresses every file's bytes on `threads` threads.
Status compress_files(std::vector<PackedFile>& files, int quality, unsigned threads);

// The blob: header, entries sorted by key, keys, data. `files` must be compressed.
std::string write_blob(std::vector<PackedFile> files);

} // namespace cv::assets
