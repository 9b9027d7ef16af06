#pragma once

// Saves whose body arrives in parts: the web view hands one large request body to the shell
// far more slowly than many smaller ones sent at once, so the page sends a large download as
// concurrent parts that are written at their offsets into one file. The save succeeds only when
// every byte arrived exactly once; anything else fails the whole save and leaves nothing in
// Downloads.

#include "commands/download_file.h"
#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace cv::commands {

struct PartLimits {
    // The largest body a save in parts may announce.
    std::uint64_t max_total;
    // The largest part.
    std::size_t max_part;
    // Saves open at once.
    std::size_t max_open;
    // A save that received nothing for this long was abandoned (its page went away) and gives
    // way to a new one.
    std::chrono::milliseconds idle;
};

class DownloadParts {
  public:
    explicit DownloadParts(PartLimits limits);

    // Opens a save of `total` bytes into the file `create` makes; gives the save's id.
    Result<std::string> begin(std::uint64_t total,
                              const std::function<Result<DownloadFile>()>& create);
    // Writes one part. A part that is empty, too large, beyond the announced length or over
    // bytes already received fails the whole save.
    Status part(const std::string& id, std::uint64_t offset, std::string_view bytes);
    // Fails the save with `failure` (a part that could not be read); gives the save's failure.
    Status reject(const std::string& id, std::string failure);
    // Closes the save: the saved file's full path when every byte arrived, else the first
    // failure. Either way the id is gone afterwards.
    Result<std::string> finish(const std::string& id);
    // Ends every open save (the page that began them is gone): their files are removed and
    // their space released, as soon as a part being written has been. Gives how many ended.
    std::size_t end_all();

  private:
    struct Save;
    using Clock = std::chrono::steady_clock;

    void drop_abandoned(Clock::time_point now);

    PartLimits limits_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Save>, std::less<>> saves_;
    std::uint64_t last_id_ = 0;
};

} // namespace cv::commands
