#include "shell/log.h"

#include "config/built_in.h"
#include "support/percent.h"
#include "support/text.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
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
    return percent::hex_value(c) >= 0;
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

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    return out;
}

// What a word announces about the word after it.
enum class Announces { nothing, bearer, basic, secret };

Announces announcement(std::string_view word) {
    const std::string w = lower_ascii(word);
    if (w == "bearer") {
        return Announces::bearer;
    }
    if (w == "basic") {
        return Announces::basic;
    }
    // Names of settings, headers and members whose value is a credential, whatever it looks like.
    for (const std::string_view name :
         {"token", "secret", "password", "passwd", "apikey", "api_key", "api-key", "access_key",
          "private_key", "client_secret", "credentials"}) {
        if (w.ends_with(name)) {
            return Announces::secret;
        }
    }
    return Announces::nothing;
}

// Basic credentials are base64 of "user:password": not an ordinary word.
bool looks_like_basic_credentials(std::string_view core) {
    if (core.size() < 8) {
        return false;
    }
    bool marked = false;
    for (std::size_t i = 0; i < core.size(); ++i) {
        const char c = core[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!alpha && !digit && c != '+' && c != '/' && c != '=') {
            return false;
        }
        marked =
            marked || digit || c == '+' || c == '/' || c == '=' || (i > 0 && c >= 'A' && c <= 'Z');
    }
    return marked;
}

// Characters at which a credential may be glued to what comes before or after it: URL, JSON,
// header and assignment punctuation.
bool is_glue(char c) {
    return std::string_view("=:\"'/@,;&?#()[]{}<>\\`|!*$~^").find(c) != std::string_view::npos;
}

// "%22", "%2F", "%40": an escaped glue character or blank glues like the character itself. Other
// escapes stay part of the text around them.
bool is_percent_escape(std::string_view s, std::size_t i) {
    const auto decoded = percent::escape_at(s, i);
    return decoded &&
           (*decoded <= ' ' || (*decoded < 0x80 && is_glue(static_cast<char>(*decoded))));
}

std::string_view core_of(std::string_view token) {
    std::size_t start = 0;
    while (start < token.size() && !is_core_char(token[start])) {
        ++start;
    }
    std::size_t end = token.size();
    while (end > start && !is_core_char(token[end - 1])) {
        --end;
    }
    return token.substr(start, end - start);
}

// A token judged whole: its core, wherever it occurs in the token, becomes "[redacted]" and the
// punctuation around it stays, so the line still reads naturally.
std::string redact_core(std::string_view token, std::string_view core) {
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t found = core.empty() ? std::string_view::npos : token.find(core, at);
        if (found == std::string_view::npos) {
            out += token.substr(at);
            break;
        }
        out += token.substr(at, found - at);
        out += "[redacted]";
        at = found + core.size();
    }
    return core.empty() ? std::string(token) + "[redacted]" : out;
}

// The password of a URL's user-info ("scheme://user:password@host"), as a range of the token.
std::optional<std::pair<std::size_t, std::size_t>> userinfo_password(std::string_view token) {
    const auto scheme_end = token.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t start = scheme_end + 3;
    const std::size_t authority_end = std::min(token.find_first_of("/?#", start), token.size());
    const std::string_view authority = token.substr(start, authority_end - start);
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const auto colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos || colon + 1 == at) {
        return std::nullopt;
    }
    return std::pair{start + colon + 1, start + at};
}

// Where a value announced by a word ends inside a token: at the next member, parameter,
// closing quote or a URL's host.
bool ends_value(char c) {
    return std::string_view("&,;\"'<>()[]{}@").find(c) != std::string_view::npos;
}

// A token judged piece by piece, where credentials glued to other text hide: "key=cv_…",
// "https://user:ghp_…@host", "{"token":"…"}", "Bearer=…".
std::string scrub_pieces(std::string_view token, Announces before) {
    std::string out;
    Announces announced = before;
    const auto password = userinfo_password(token);
    for (std::size_t i = 0; i < token.size();) {
        if (is_glue(token[i]) || is_percent_escape(token, i)) {
            const std::size_t n = token[i] == '%' ? 3 : 1;
            out += token.substr(i, n);
            i += n;
            continue;
        }
        if (announced != Announces::nothing) {
            // The whole announced value goes, however it is punctuated inside.
            std::size_t end = i;
            while (end < token.size() && !ends_value(token[end])) {
                ++end;
            }
            if (announced != Announces::basic ||
                looks_like_basic_credentials(token.substr(i, end - i))) {
                out += "[redacted]";
                announced = Announces::nothing;
                i = end;
                continue;
            }
        }
        std::size_t end = i;
        while (end < token.size() && !is_glue(token[end]) && !is_percent_escape(token, end)) {
            ++end;
        }
        const std::string_view piece = token.substr(i, end - i);
        const std::string_view core = core_of(piece);
        const bool in_password = password && i >= password->first && end <= password->second;
        const bool redact = !core.empty() && (in_password || looks_like_credential(core));
        out += redact ? redact_core(piece, core) : std::string(piece);
        announced = announcement(core);
        i = end;
    }
    return out;
}

// Any run of word characters that has a credential's form, wherever it sits in a token: after
// an escape, inside a longer path, between any punctuation.
std::string redact_runs(std::string token) {
    std::string out;
    for (std::size_t i = 0; i < token.size();) {
        if (!is_core_char(token[i])) {
            out += token[i++];
            continue;
        }
        std::size_t end = i;
        while (end < token.size() && is_core_char(token[end])) {
            ++end;
        }
        const std::string_view run = std::string_view(token).substr(i, end - i);
        out += looks_like_credential(run) ? std::string("[redacted]") : std::string(run);
        i = end;
    }
    return out;
}

// What the last word of a token announces for the next token: "Bearer", "token:",
// ""api_key":". A word wrapped in other punctuation ("(bearer)") announces nothing.
Announces announced_by(std::string_view token) {
    std::string_view t = token;
    while (!t.empty() &&
           (t.back() == ':' || t.back() == '"' || t.back() == '\'' || t.back() == '=')) {
        t.remove_suffix(1);
    }
    std::size_t start = t.size();
    while (start > 0 && !is_glue(t[start - 1])) {
        --start;
    }
    const std::string_view word = t.substr(start);
    if (word.empty() || word.size() != core_of(word).size()) {
        return Announces::nothing;
    }
    // Inside a token only a quote or an opening may come before it.
    if (start > 0 && std::string_view("\"'{[(").find(t[start - 1]) == std::string_view::npos) {
        return Announces::nothing;
    }
    return announcement(word);
}

std::mutex known_secrets_mutex;
std::vector<std::string> known_secrets;

// The shell's own secrets never reach the log, whatever surrounds them.
std::string without_known_secrets(std::string text) {
    std::lock_guard lock(known_secrets_mutex);
    for (const auto& secret : known_secrets) {
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at)) {
            text.replace(at, secret.size(), "[redacted]");
        }
    }
    return text;
}

// Where the next separator starts at or after `pos`, and its length in bytes: the blank or any
// other Unicode space, so that "Bearer<NBSP>token" splits as "Bearer token" does. npos when none.
std::pair<std::size_t, std::size_t> next_separator(std::string_view text, std::size_t pos) {
    for (std::size_t at = pos; at < text.size();) {
        std::size_t next = at;
        if (text::is_unicode_white_space(text::next_code_point(text, next))) {
            return {at, next - at};
        }
        at = next;
    }
    return {std::string_view::npos, 0};
}

} // namespace

void keep_out_of_log(std::string_view secret) {
    // Shorter values would blank ordinary words.
    if (secret.size() < 8) {
        return;
    }
    std::lock_guard lock(known_secrets_mutex);
    if (std::find(known_secrets.begin(), known_secrets.end(), secret) == known_secrets.end()) {
        known_secrets.emplace_back(secret);
    }
}

std::string scrub_log_text(std::string_view raw) {
    const std::string text = without_known_secrets(blank_controls(raw));
    std::string out;
    out.reserve(text.size());
    std::string_view previous;
    Announces carried = Announces::nothing; // by the last token that was not empty
    bool first = true;
    std::string_view separator;
    std::size_t pos = 0;
    while (true) {
        const auto [blank, blank_size] = next_separator(text, pos);
        const std::string_view token =
            std::string_view(text).substr(pos, blank == std::string::npos ? blank : blank - pos);
        const bool after_bearer =
            !first && (iequals_ascii(previous, "bearer") || iequals_ascii(previous, "bearer:"));
        // Each separator is written back as it was: only the tokens between them change.
        out += separator;
        const std::string_view core = core_of(token);
        if (after_bearer || looks_like_credential(core)) {
            out += redact_runs(redact_core(token, core));
        } else {
            out += redact_runs(scrub_pieces(token, token.empty() ? Announces::nothing : carried));
        }
        if (!token.empty()) {
            carried = announced_by(token);
        }
        previous = token;
        first = false;
        if (blank == std::string::npos) {
            break;
        }
        separator = std::string_view(text).substr(blank, blank_size);
        pos = blank + blank_size;
    }
    std::string result(text::trim(out));
    if (text::truncate_code_points(result, max_text_chars)) {
        result += "…";
    }
    return result;
}

std::optional<std::filesystem::path> log_directory() {
    namespace fs = std::filesystem;
    if (const char* state = std::getenv("XDG_STATE_HOME");
        state != nullptr && fs::path(state).is_absolute()) {
        return fs::path(state) / "corvantine";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        return std::nullopt;
    }
    return fs::path(home) / ".local" / "state" / "corvantine";
}

void append_log(std::string_view tag, std::string_view text) noexcept {
    try {
        const auto directory = log_directory();
        if (!directory) {
            return;
        }
        namespace fs = std::filesystem;
        const fs::path& dir = *directory;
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
