#include "commands/download_file.h"

#include "support/fd_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <utility>

namespace cv::commands {
namespace {

namespace fs = std::filesystem;

constexpr int max_numbered = 999;
// One huge write() is several times slower than a series of moderate ones on Linux.
constexpr std::size_t write_chunk = 256 * 1024;

// "report.pdf" numbered 3 is "report (3).pdf"; a name without a usable dot gets the number last.
std::string numbered_name(const std::string& name, long number) {
    const auto dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : "";
    return stem + " (" + std::to_string(number) + ")" + ext;
}

// Tries the name itself, then numbered 1 to 999, then numbered with the process id, until `take`
// (which gives 0 or an errno value) succeeds. Taking a path must fail with EEXIST when anything
// is there, so that "free" and "taken" are one step and nothing that appears meanwhile is
// replaced.
Result<std::string> take_first_free(const fs::path& dir, const std::string& name,
                                    const std::function<int(const std::string& path)>& take) {
    for (int k = 0; k <= max_numbered + 1; ++k) {
        const long number = k <= max_numbered ? k : static_cast<long>(::getpid());
        std::string path = (dir / (k == 0 ? name : numbered_name(name, number))).string();
        const int err = take(path);
        if (err == 0) {
            return path;
        }
        if (err != EEXIST) {
            return fail(errno_text(err));
        }
    }
    return fail(errno_text(EEXIST));
}

// The file system has no unnamed files (or the kernel predates them).
bool unnamed_files_unsupported(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

} // namespace

Result<DownloadFile> DownloadFile::create(const fs::path& dir, std::string name,
                                          std::uint64_t size) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    std::string path;
    if (fd < 0 && unnamed_files_unsupported(errno)) {
        auto named = take_first_free(dir, name, [&fd](const std::string& candidate) {
            fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return fd >= 0 ? 0 : errno;
        });
        if (!named) {
            return fail(named.error());
        }
        path = std::move(*named);
    } else if (fd < 0) {
        return fail(errno_text(errno));
    }
    DownloadFile file(fd, dir, std::move(name), std::move(path));
    // Reserving the space up front turns a full disk into an answer before any byte is sent.
    if (size > 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        return fail(errno_text(errno));
    }
    return file;
}

DownloadFile::DownloadFile(int fd, fs::path dir, std::string name, std::string path)
    : fd_(fd), dir_(std::move(dir)), name_(std::move(name)), path_(std::move(path)) {}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), dir_(std::move(other.dir_)), name_(std::move(other.name_)),
      path_(std::exchange(other.path_, {})), published_(other.published_) {}

DownloadFile::~DownloadFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!published_ && !path_.empty()) {
        // A cut-short file must not pass for the download in Downloads.
        ::unlink(path_.c_str());
    }
}

Status DownloadFile::write_at(std::uint64_t offset, std::string_view bytes) {
    std::lock_guard lock(*writing_);
    auto at = static_cast<off_t>(offset);
    const Status written = write_fully(bytes, [this, &at](const char* data, std::size_t size) {
        const ssize_t n = ::pwrite(fd_, data, std::min(size, write_chunk), at);
        at += n > 0 ? n : 0;
        return n;
    });
    if (written) {
        // Writing back starts now, while other parts are still on their way, so that the sync
        // before publishing has little left to do.
        ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(bytes.size()),
                          SYNC_FILE_RANGE_WRITE);
    }
    return written;
}

Result<std::string> DownloadFile::publish() {
    if (::fsync(fd_) != 0) {
        return fail(errno_text(errno));
    }
    if (path_.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        auto linked = take_first_free(dir_, name_, [&self](const std::string& candidate) {
            return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(),
                            AT_SYMLINK_FOLLOW) == 0
                       ? 0
                       : errno;
        });
        if (!linked) {
            return fail(linked.error());
        }
        path_ = std::move(*linked);
    }
    published_ = true;
    return path_;
}

} // namespace cv::commands
