#pragma once

// A file being written into the Downloads folder that appears there only once it is whole.

#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace cv::commands {

class DownloadFile {
  public:
    // A new file of `size` bytes (its space reserved up front) that will take the first free
    // name of `name`, "name (1)" to "name (999)" and "name (<process id>)" in `dir`. Where the
    // file system allows it the file has no name until it is published; elsewhere it takes its
    // name now and is removed again unless published.
    static Result<DownloadFile> create(const std::filesystem::path& dir, std::string name,
                                       std::uint64_t size);

    DownloadFile(DownloadFile&& other) noexcept;
    DownloadFile& operator=(DownloadFile&&) = delete;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    // An unpublished file leaves nothing behind.
    ~DownloadFile();

    // Writes `bytes` at `offset`; parts may be written from several threads at once.
    Status write_at(std::uint64_t offset, std::string_view bytes);

    // Makes the content durable and gives the file its name; the full path.
    Result<std::string> publish();

  private:
    DownloadFile(int fd, std::filesystem::path dir, std::string name, std::string path);

    int fd_;
    std::filesystem::path dir_;
    std::string name_;
    // The file's path when it was created under its name; empty while it has none.
    std::string path_;
    bool published_ = false;
    // The file system writes one file from one thread at a time anyway; a thread that waits
    // here sleeps instead of spinning on the file's lock in the kernel.
    std::unique_ptr<std::mutex> writing_ = std::make_unique<std::mutex>();
};

} // namespace cv::commands
