#include "commands/download.h"

#include "support/fd_io.h"
#include "support/text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace cv::commands {

namespace {

constexpr std::string_view filename_header = "x-corvantine-filename";
constexpr std::string_view fallback_name = "download";
constexpr std::size_t max_name_chars = 120;
constexpr int max_numbered = 999;
// One huge write() is several times slower than a series of moderate ones on Linux.
constexpr std::size_t write_chunk = 256 * 1024;

bool is_name_char(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '(' || c == ')' || c == '-' || c == '.' || c == '_';
}

// Only printable ASCII and tabs are taken from the header; anything else means the page sent an
// unencoded name that cannot be read reliably.
bool is_plain_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b >= 32 && b <= 126) || b == '\t';
    });
}

std::string wanted_name(const platform::CommandRequest& request) {
    const auto header = request.headers.find(std::string(filename_header));
    if (header == request.headers.end() || !is_plain_header_value(header->second)) {
        return std::string(fallback_name);
    }
    return sanitize_download_name(header->second);
}

// "report.pdf" numbered 3 is "report (3).pdf"; a name without a usable dot gets the number last.
std::string numbered_name(const std::string& name, long number) {
    const auto dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : "";
    return stem + " (" + std::to_string(number) + ")" + ext;
}

struct NewFile {
    int fd;
    std::string path;
};

// Creates the first free candidate: the name itself, then numbered 1 to 999, then numbered with
// the process id. O_EXCL makes "free" and "created" one step, so a file that appears between a
// check and the write is never replaced.
Result<NewFile> create_new_file(const std::filesystem::path& dir, const std::string& name) {
    for (int k = 0; k <= max_numbered + 1; ++k) {
        const long number = k <= max_numbered ? k : static_cast<long>(::getpid());
        std::string path = (dir / (k == 0 ? name : numbered_name(name, number))).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return NewFile{fd, std::move(path)};
        }
        if (errno != EEXIST) {
            return fail(errno_text(errno));
        }
    }
    return fail(errno_text(EEXIST));
}

Status write_all(int fd, std::string_view data) {
    return write_fully(data, [fd](const char* bytes, std::size_t size) {
        return ::write(fd, bytes, std::min(size, write_chunk));
    });
}

} // namespace

std::string sanitize_download_name(std::string_view wanted) {
    const auto slash = wanted.find_last_of("/\\");
    if (slash != std::string_view::npos) {
        wanted.remove_prefix(slash + 1);
    }
    std::string name;
    for (std::size_t i = 0; i < wanted.size();) {
        const char32_t c = text::next_code_point(wanted, i);
        name += is_name_char(c) ? static_cast<char>(c) : '_';
    }
    // Only blanks can be left as whitespace: every other space character became "_".
    const auto first = name.find_first_not_of(". ");
    const auto last = name.find_last_not_of(' ');
    name = first == std::string::npos ? std::string() : name.substr(first, last + 1 - first);
    if (name.size() > max_name_chars) {
        name.resize(max_name_chars);
    }
    return name.empty() ? std::string(fallback_name) : name;
}

Result<std::string> save_download(App& app, const platform::CommandRequest& request) {
    if (!request.raw) {
        return fail("save_download_expects_bytes");
    }
    const std::string name = wanted_name(request);
    const auto dir = app.platform.paths().download_dir;
    if (!dir) {
        return fail("download_dir_unavailable: " + dir.error());
    }
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) {
        return fail("download_dir_unwritable: " + ec.message());
    }
    auto file = create_new_file(*dir, name);
    if (!file) {
        return fail("download_write_failed: " + file.error());
    }
    auto written = write_all(file->fd, request.body);
    if (::close(file->fd) != 0 && written) {
        written = fail(errno_text(errno));
    }
    if (!written) {
        // A cut-short file must not pass for the download in Downloads.
        ::unlink(file->path.c_str());
        return fail("download_write_failed: " + written.error());
    }
    app.platform.reveal_in_file_manager(file->path);
    return file->path;
}

} // namespace cv::commands
