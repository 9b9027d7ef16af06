#pragma once

// Downloading a release package into memory with progress after every chunk.

#include "support/http_client.h"
#include "support/result.h"
#include "update/release_check.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cv::update {

// Called after each chunk with its length and the expected total, when the answer gave one.
using ChunkProgress = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// A Content-Length that is a plain decimal number; nothing otherwise.
std::optional<std::uint64_t> plain_content_length(const std::optional<std::string>& header);

// The package's bytes, or "Download request failed with status: 404 Not Found" or the
// transport's reason.
Result<std::string> download_package(const http::Client& client, const Release& release,
                                     const ChunkProgress& on_chunk);

} // namespace cv::update
