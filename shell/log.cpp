#include "shell/log.h"

#include "config/built_in.h"
#include "support/text.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cv {
namespace {

constexpr std::uintmax_t rotate_above = 262144;
constexpr std::size_t max_text_chars = 500;

bool is_core_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool looks_like_credential(std::string_view core) {
    const std::size_t n = core.size();
    if (n < 3) {
        return false;
    }
    if (n >= 20 &&
        (core.starts_with(built_in::access_key_prefix) ||
         core.starts_with(built_in::secret_key_prefix) || core.starts_with(built_in::pat_prefix))) {
        return true;
    }
    // "eyJ" is how base64url begins a JSON object's opening brace and double quote.
    if (n >= 31 && core.starts_with("eyJ") && std::count(core.begin(), core.end(), '.') >= 2) {
        return true;
    }
    return n >= 40 && std::all_of(core.begin(), core.end(), is_hex);
}

// Control characters (C0, DEL and C1) become blanks; invalid UTF-8 becomes U+FFFD.
std::string blank_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = text::next_code_point(text, i);
        text::append_utf8(out, cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ? U' ' : cp);
    }
    return out;
}

std::string scrub_token(std::string_view token, bool after_bearer) {
    std::size_t start = 0;
    while (start < token.size() && !is_core_char(token[start])) {
        ++start;
    }
    std::size_t end = token.size();
    while (end > start && !is_core_char(token[end - 1])) {
        --end;
    }
    const std::string_view core = token.substr(start, end - start);
    if (!after_bearer && !looks_like_credential(core)) {
        return std::string(token);
    }
    // The punctuation around the core stays, so the line still reads naturally.
    return std::string(token.substr(0, start)) + "[redacted]" + std::string(token.substr(end));
}

} // namespace

std::string scrub_log_text(std::string_view raw) {
    const std::string text = blank_controls(raw);
    std::string out;
    out.reserve(text.size());
    std::string_view previous;
    bool first = true;
    std::size_t pos = 0;
    while (true) {
        const std::size_t blank = text.find(' ', pos);
        const std::string_view token =
            std::string_view(text).substr(pos, blank == std::string::npos ? blank : blank - pos);
        const bool after_bearer =
            !first && (iequals_ascii(previous, "bearer") || iequals_ascii(previous, "bearer:"));
        if (!first) {
            out += ' ';
        }
        out += scrub_token(token, after_bearer);
        previous = token;
        first = false;
        if (blank == std::string::npos) {
            break;
        }
        pos = blank + 1;
    }
    std::string result(text::trim(out));
    if (text::truncate_code_points(result, max_text_chars)) {
        result += "…";
    }
    return result;
}

void append_log(std::string_view tag, std::string_view text) noexcept {
    try {
        const char* home = std::getenv("HOME");
        if (home == nullptr) {
            return;
        }
        namespace fs = std::filesystem;
        const fs::path dir = fs::path(home) / "Library" / "Logs" / "Corvantine";
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) {
            return;
        }
        const fs::path current = dir / "corvantine.log";
        const auto size = fs::file_size(current, ec);
        if (!ec && size > rotate_above) {
            fs::rename(current, dir / "corvantine.1.log", ec);
        }
        const int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            return;
        }
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const long long seconds =
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
        const std::string line =
            std::to_string(seconds) + " " + std::string(tag) + " " + scrub_log_text(text) + "\n";
        // One write per line, so concurrent writers' lines stay whole.
        [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
        ::close(fd);
    } catch (...) {
        // The log never fails visibly.
    }
}

} // namespace cv
