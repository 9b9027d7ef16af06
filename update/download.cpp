/*
 * Streams a release package into one string in memory and reports each chunk to the caller. The
 * status and the expected length are settled from the response head before body bytes are
 * collected. Both callbacks write locals of download_package, which then picks between a transport
 * error, a refused status and the bytes.
 */
#include "update/download.h"

#include <algorithm>
#include <charconv>

namespace cv::update {

namespace {
// A Content-Length only sizes the first allocation up to this; a larger package grows as it
// arrives, so a false header cannot make the shell reserve memory it never fills.
constexpr std::uint64_t max_reserve = 256ull << 20;
} // namespace

std::optional<std::uint64_t> plain_content_length(const std::optional<std::string>& header) {
    if (!header || header->empty() ||
        !std::ranges::all_of(*header, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    // The digit test above rules out signs, spaces and an early stop, so overflow is the one error
    // left: 18446744073709551616 is one past the largest value and gives nothing.
    const auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), value);
    if (ec != std::errc{}) {
        return std::nullopt;
    }
    return value;
}

Result<std::string> download_package(const http::Client& client, const Release& release,
                                     const ChunkProgress& on_chunk) {
    http::Headers headers;
    for (const auto& [name, value] : release.headers) {
        // The headers come from the release check, whose Accept asks for JSON; dropping it keeps
        // the two from being sent together.
        if (name != "Accept") {
            headers.emplace_back(name, value);
        }
    }
    headers.emplace_back("Accept", "application/octet-stream");
    std::string body;
    std::optional<std::uint64_t> total;
    std::optional<std::string> refused;
    const auto response = client.get_streamed(
        release.url, headers,
        [&](const http::Response& head) {
            if (head.status < 200 || head.status > 299) {
                refused = "Download request failed with status: " + head.status_text();
                return false;
            }
            total = plain_content_length(head.header("Content-Length"));
            body.reserve(static_cast<std::size_t>(std::min(total.value_or(0), max_reserve)));
            return true;
        },
        [&](std::string_view chunk) {
            body.append(chunk);
            on_chunk(chunk.size(), total);
        });
    if (!response) {
        return fail(response.error());
    }
    if (refused) {
        return fail(*refused);
    }
    return body;
}

} // namespace cv::update
