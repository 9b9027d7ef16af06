// The URL parser's state machine, and serialization.

#include "support/url.h"

#include "support/text.h"
#include "support/url_detail.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

namespace cv::url {

using namespace detail;

namespace {

// Input bytes reach the states as 0 to 255, so this value cannot be mistaken for one.
constexpr int eof = -1;

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// Both "C:" and "C|" count. The path state rewrites the second form to the first when it stores
// the segment.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// The two characters must be followed by the end or a delimiter: "C:/x" matches, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
        return false;
    }
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Only `a` is lowered, so `b` has to be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != b[i]) {
            return false;
        }
    }
    return true;
}

bool is_single_dot_segment(std::string_view s) {
    return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

// The first segment of a list path kept as its serialization ("/a/b" has "a").
std::string_view first_segment(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    path.remove_prefix(1);
    return path.substr(0, path.find('/'));
}

// Leading and trailing C0 controls and spaces go, tabs and newlines anywhere go, and invalid
// UTF-8 becomes U+FFFD. `storage` holds the result when it is not a part of the input.
std::string_view preprocess(std::string_view input, std::string& storage) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
        input.remove_prefix(1);
    }
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
        input.remove_suffix(1);
    }
    const auto needs_work = [](char c) {
        return static_cast<unsigned char>(c) >= 0x80 || c == '\t' || c == '\n' || c == '\r';
    };
    // Plain ASCII input without tabs or newlines is returned as a view of the caller's text, with
    // no copy. The caller must therefore keep that text alive while the result is in use.
    if (std::ranges::none_of(input, needs_work)) {
        return input;
    }
    storage.reserve(input.size());
    for (const char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') {
            storage += c;
        }
    }
    if (std::ranges::any_of(storage,
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        storage = text::to_valid_utf8(storage);
    }
    return storage;
}

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Turns the input into a Url by feeding one byte at a time to the current state, with `eof` as the
// last step. A state may take a run of bytes at once, look ahead, or move the pointer back so that
// the next state sees the same byte again. Text of a part not yet finished gathers in buffer_, and
// finished parts go to url_. The first failing step ends the parse.
class Parser {
  public:
    Parser(std::string_view input, const Url* base)
        : in_(preprocess(input, storage_)), base_(base) {}

    Result<Url> run() {
        const auto n = static_cast<std::ptrdiff_t>(in_.size());
        for (p_ = 0;; ++p_) {
            const int c = p_ < n ? static_cast<unsigned char>(in_[p_]) : eof;
            if (auto step = this->step(c); !step) {
                return std::unexpected(std::move(step.error()));
            }
            // Tested after the step, because a state may have moved the pointer back. With empty
            // input, scheme_start gets `eof` and sets the pointer to -1, so the loop goes on and
            // no_scheme gets `eof` at 0.
            if (p_ >= n) {
                break;
            }
        }
        return std::move(url_);
    }

  private:
    // Has to stay declared before in_, whose initialiser fills it. As in_ may point into this
    // string, it must not change afterwards, nor may the parser be copied or moved.
    std::string storage_;
    std::string_view in_;
    // May be null. The states that use it without a test are entered only after no_scheme_state or
    // scheme_state has found a base.
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    // Holds the scheme, credentials, host, port or path segment in turn. A state that finishes
    // with it clears it, except where a drive letter is handed on to the path.
    std::string buffer_;
    std::ptrdiff_t p_ = 0;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    // Kept across several "@" signs: once a colon has started the password, all later credentials
    // belong to it.
    bool password_token_seen_ = false;
    // Follows url_.scheme and is set along with it in set_scheme. It decides whether a backslash
    // counts as a slash, so it must be right before any later state runs.
    bool special_ = false;

    // The input after the current code point.
    std::string_view remaining() const {
        const auto next = static_cast<std::size_t>(p_ + 1);
        return next < in_.size() ? in_.substr(next) : std::string_view{};
    }
    std::string_view from_pointer() const {
        const auto at = static_cast<std::size_t>(p_);
        return at < in_.size() ? in_.substr(at) : std::string_view{};
    }
    // The bytes from the current one (which the caller found ordinary) up to the first one
    // `stop` accepts, or to the end. The pointer moves to the last of them, so that a run of
    // ordinary bytes takes one step instead of one each.
    template <class Stop> std::string_view take_run(Stop stop) {
        const auto start = static_cast<std::size_t>(p_);
        // The current byte is taken without asking `stop`, so a run is never empty and the parser
        // cannot stall.
        std::size_t end = start + 1;
        while (end < in_.size() && !stop(in_[end])) {
            ++end;
        }
        p_ = static_cast<std::ptrdiff_t>(end) - 1;
        return in_.substr(start, end - start);
    }
    void go(State s) { state_ = s; }
    // Looks at the current code point again in the new state.
    void go_back(State s) {
        state_ = s;
        // The loop's own increment cancels this, so the pointer may be -1 for a moment between two
        // steps.
        --p_;
    }
    bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }

    void set_scheme(std::string scheme) {
        url_.scheme = std::move(scheme);
        special_ = is_special_scheme(url_.scheme);
    }

    // Drops the last segment: "/a/b" becomes "/a", and "/a" becomes empty. In a file URL a path of
    // just a drive, "/C:", stays, so ".." cannot remove the drive.
    void shorten_path() {
        std::string& path = url_.path;
        if (url_.scheme == "file" && path.find('/', 1) == std::string::npos &&
            is_normalized_windows_drive_letter(first_segment(path))) {
            return;
        }
        const std::size_t slash = path.rfind('/');
        path.erase(slash == std::string::npos ? 0 : slash);
    }

    void copy_authority_from_base() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    Status step(int c);
    Status scheme_state(int c);
    Status authority_state(int c);
    Status host_state(int c);
    Status port_state(int c);
    Status file_state(int c);
    Status file_host_state(int c);
    void path_state(int c);
    void opaque_path_state(int c);
    void relative_state(int c);
    Status no_scheme_state(int c);
};

Status Parser::step(int c) {
    switch (state_) {
    case State::scheme_start:
        if (is_ascii_alpha(c)) {
            buffer_ += ascii_lower(static_cast<char>(c));
            go(State::scheme);
        } else {
            go_back(State::no_scheme);
        }
        return {};
    case State::scheme:
        return scheme_state(c);
    case State::no_scheme:
        return no_scheme_state(c);
    case State::special_relative_or_authority:
        // The pointer is on the first slash. The extra increment skips the second, and the loop
        // then moves to the byte after both.
        if (c == '/' && remaining().starts_with('/')) {
            go(State::special_authority_ignore_slashes);
            ++p_;
        } else {
            go_back(State::relative);
        }
        return {};
    case State::path_or_authority:
        if (c == '/') {
            go(State::authority);
        } else {
            go_back(State::path);
        }
        return {};
    case State::relative:
        relative_state(c);
        return {};
    case State::relative_slash:
        if (is_slash(c)) {
            go(special_ ? State::special_authority_ignore_slashes : State::authority);
        } else {
            // One slash replaces the whole path but keeps the base's authority. The path is still
            // empty here, and the base's query is not taken over.
            copy_authority_from_base();
            go_back(State::path);
        }
        return {};
    case State::special_authority_slashes:
        if (c == '/' && remaining().starts_with('/')) {
            go(State::special_authority_ignore_slashes);
            ++p_;
        } else {
            go_back(State::special_authority_ignore_slashes);
        }
        return {};
    case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
            go_back(State::authority);
        }
        return {};
    case State::authority:
        return authority_state(c);
    case State::host:
        return host_state(c);
    case State::port:
        return port_state(c);
    case State::file:
        return file_state(c);
    case State::file_slash:
        if (c == '/' || c == '\\') {
            go(State::file_host);
        } else {
            if (base_ && base_->scheme == "file") {
                url_.host = base_->host;
                const std::string_view drive = first_segment(base_->path);
                if (!starts_with_windows_drive_letter(from_pointer()) &&
                    is_normalized_windows_drive_letter(drive)) {
                    url_.path = "/";
                    url_.path += drive;
                }
            }
            go_back(State::path);
        }
        return {};
    case State::file_host:
        return file_host_state(c);
    case State::path_start:
        if (special_) {
            go(State::path);
            if (c != '/' && c != '\\') {
                --p_;
            }
        } else if (c == '?') {
            url_.query.emplace();
            go(State::query);
        } else if (c == '#') {
            url_.fragment.emplace();
            go(State::fragment);
        } else if (c != eof) {
            go(State::path);
            if (c != '/') {
                --p_;
            }
        }
        return {};
    case State::path:
        path_state(c);
        return {};
    case State::opaque_path:
        opaque_path_state(c);
        return {};
    case State::query:
        if (c == '#') {
            url_.fragment.emplace();
            go(State::fragment);
        } else if (c != eof) {
            // UTF-8 is encoded byte by byte, so a run encodes as the whole query would.
            percent_encode(*url_.query, take_run([](char ch) { return ch == '#'; }),
                           special_ ? EncodeSet::special_query : EncodeSet::query);
        }
        return {};
    case State::fragment:
        // The stop test accepts nothing, so the run reaches the end of the input. A later "#" is
        // part of the fragment.
        if (c != eof) {
            percent_encode(*url_.fragment, take_run([](char) { return false; }),
                           EncodeSet::fragment);
        }
        return {};
    }
    return {};
}

Status Parser::scheme_state(int c) {
    const auto is_scheme_char = [](int ch) {
        return is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.';
    };
    if (is_scheme_char(c)) {
        for (const char ch : take_run([&](char b) { return !is_scheme_char(b); })) {
            buffer_ += ascii_lower(ch);
        }
        return {};
    }
    if (c != ':') {
        // There was no colon, as in "img/logo.png", so what looked like a scheme is the start of a
        // relative reference. The buffer must be emptied, or those letters would turn up again in
        // the path.
        buffer_.clear();
        state_ = State::no_scheme;
        p_ = -1; // start over from the first code point
        return {};
    }
    set_scheme(std::move(buffer_));
    buffer_.clear();
    // "file" is special too, so it has to be tested before the general branches.
    if (url_.scheme == "file") {
        go(State::file);
    } else if (special_ && base_ && base_->scheme == url_.scheme) {
        go(State::special_relative_or_authority);
    } else if (special_) {
        go(State::special_authority_slashes);
    } else if (remaining().starts_with('/')) {
        go(State::path_or_authority);
        ++p_;
    } else {
        // Without a slash after the colon, as in "mailto:x", the rest is kept as one text and is
        // not split into segments.
        url_.opaque_path = true;
        go(State::opaque_path);
    }
    return {};
}

Status Parser::no_scheme_state(int c) {
    // An opaque base path has no segments to resolve against, so such a base allows only a
    // reference that starts with "#".
    if (!base_ || (base_->opaque_path && c != '#')) {
        return fail("url_invalid: missing scheme and no usable base URL");
    }
    if (base_->opaque_path) {
        set_scheme(base_->scheme);
        url_.path = base_->path;
        url_.opaque_path = true;
        url_.query = base_->query;
        // The fragment has to exist before its state runs, because that state appends through the
        // optional. The same holds for the query.
        url_.fragment.emplace();
        go(State::fragment);
    } else {
        go_back(base_->scheme == "file" ? State::file : State::relative);
    }
    return {};
}

void Parser::relative_state(int c) {
    set_scheme(base_->scheme);
    if (is_slash(c)) {
        go(State::relative_slash);
        return;
    }
    // Everything but the fragment is copied first, then the branches drop what the reference
    // replaces. An empty reference or one with just a fragment keeps the base's query.
    copy_authority_from_base();
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
        url_.query.emplace();
        go(State::query);
    } else if (c == '#') {
        url_.fragment.emplace();
        go(State::fragment);
    } else if (c != eof) {
        url_.query.reset();
        // With the base path "/a/b", the reference "c" leaves "/a" and the path state makes it
        // "/a/c".
        shorten_path();
        go_back(State::path);
    }
}

Status Parser::authority_state(int c) {
    if (c == '@') {
        if (at_sign_seen_) {
            // Another "@" shows that the earlier one belonged to the credentials, so it is put
            // back in escaped form ahead of the text read since.
            buffer_.insert(0, "%40");
        }
        at_sign_seen_ = true;
        for (std::size_t i = 0; i < buffer_.size(); ++i) {
            // Only the first colon separates: "a:b:c" gives the user "a", and the rest goes to the
            // password.
            if (buffer_[i] == ':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            percent_encode(password_token_seen_ ? url_.password : url_.username,
                           std::string_view(buffer_).substr(i, 1), EncodeSet::userinfo);
        }
        buffer_.clear();
    } else if (c == eof || c == '?' || c == '#' || is_slash(c)) {
        if (at_sign_seen_ && buffer_.empty()) {
            return fail("url_invalid: credentials without a host");
        }
        p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        go(State::host);
    } else {
        buffer_ += take_run(
            [this](char ch) { return ch == '@' || ch == '?' || ch == '#' || is_slash(ch); });
    }
    return {};
}

Status Parser::host_state(int c) {
    // Colons between brackets belong to an IPv6 address and do not start a port.
    if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) {
            return fail("url_invalid: missing host");
        }
        auto host = parse_host(buffer_, !special_);
        if (!host) {
            return std::unexpected(std::move(host.error()));
        }
        url_.host = std::move(*host);
        buffer_.clear();
        go(State::port);
    } else if (c == eof || c == '?' || c == '#' || is_slash(c)) {
        // The delimiter is not part of the host, so path_start has to see it again. The colon
        // before a port, by contrast, is used up.
        --p_;
        if (special_ && buffer_.empty()) {
            return fail("url_invalid: missing host");
        }
        auto host = parse_host(buffer_, !special_);
        if (!host) {
            return std::unexpected(std::move(host.error()));
        }
        url_.host = std::move(*host);
        buffer_.clear();
        go(State::path_start);
    } else if (c == '[' || c == ']') {
        inside_brackets_ = c == '[';
        buffer_ += static_cast<char>(c);
    } else {
        buffer_ += take_run([this](char ch) {
            return ch == ':' || ch == '[' || ch == ']' || ch == '?' || ch == '#' || is_slash(ch);
        });
    }
    return {};
}

Status Parser::port_state(int c) {
    if (is_ascii_digit(c)) {
        buffer_ += static_cast<char>(c);
        return {};
    }
    if (c != eof && c != '?' && c != '#' && !is_slash(c)) {
        return fail("url_invalid: invalid port");
    }
    if (!buffer_.empty()) {
        unsigned long port = 0;
        for (char d : buffer_) {
            port = port * 10 + static_cast<unsigned long>(d - '0');
            // Checked after each digit, so `port` never passes 655359 and a long row of digits
            // cannot overflow it.
            if (port > 65535) {
                return fail("url_invalid: port out of range");
            }
        }
        const auto value = static_cast<std::uint16_t>(port);
        if (default_port(url_.scheme) == value) {
            url_.port.reset();
        } else {
            url_.port = value;
        }
        buffer_.clear();
    }
    go_back(State::path_start);
    return {};
}

Status Parser::file_state(int c) {
    set_scheme("file");
    url_.host = "";
    if (c == '/' || c == '\\') {
        go(State::file_slash);
    } else if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
            url_.query.emplace();
            go(State::query);
        } else if (c == '#') {
            url_.fragment.emplace();
            go(State::fragment);
        } else if (c != eof) {
            url_.query.reset();
            // A reference with its own drive replaces the base's path entirely. Otherwise only the
            // last segment of that path goes.
            if (!starts_with_windows_drive_letter(from_pointer())) {
                shorten_path();
            } else {
                url_.path.clear();
            }
            go_back(State::path);
        }
    } else {
        go_back(State::path);
    }
    return {};
}

Status Parser::file_host_state(int c) {
    if (c != eof && c != '/' && c != '\\' && c != '?' && c != '#') {
        buffer_ += static_cast<char>(c);
        return {};
    }
    // The delimiter is handed to the next state, whichever branch picks it.
    --p_;
    if (is_windows_drive_letter(buffer_)) {
        // The drive letter stays in the buffer and becomes the first path segment.
        go(State::path);
    } else if (buffer_.empty()) {
        url_.host = "";
        go(State::path_start);
    } else {
        auto host = parse_host(buffer_, false);
        if (!host) {
            return std::unexpected(std::move(host.error()));
        }
        // In a file URL "localhost" means the same as an empty host and is stored that way.
        url_.host = *host == "localhost" ? std::string() : std::move(*host);
        buffer_.clear();
        go(State::path_start);
    }
    return {};
}

// Gathers one segment in encoded form and adds it to the path when a slash, "?", "#" or the end of
// input closes it.
void Parser::path_state(int c) {
    if (c != eof && c != '?' && c != '#' && !is_slash(c)) {
        percent_encode(buffer_,
                       take_run([this](char ch) { return ch == '?' || ch == '#' || is_slash(ch); }),
                       EncodeSet::path);
        return;
    }
    const bool slash = is_slash(c);
    if (is_double_dot_segment(buffer_)) {
        shorten_path();
        // A dot segment at the end still leaves a trailing slash: "/a/b/.." is cut to "/a" and
        // becomes "/a/". When a slash follows, the next segment brings its own.
        if (!slash) {
            url_.path += '/';
        }
    } else if (is_single_dot_segment(buffer_)) {
        if (!slash) {
            url_.path += '/';
        }
    } else {
        // Only the first segment of a file URL can be a drive, hence the test for an empty path.
        // "C|" is stored as "C:".
        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
            buffer_[1] = ':';
        }
        // An empty segment is added too, so doubled slashes in the input are kept.
        url_.path += '/';
        url_.path += buffer_;
    }
    buffer_.clear();
    if (c == '?') {
        url_.query.emplace();
        go(State::query);
    } else if (c == '#') {
        url_.fragment.emplace();
        go(State::fragment);
    }
}

void Parser::opaque_path_state(int c) {
    if (c == '?') {
        url_.query.emplace();
        go(State::query);
    } else if (c == '#') {
        url_.fragment.emplace();
        go(State::fragment);
    } else if (c == ' ') {
        // A space right before the query or fragment is escaped so that it survives
        // serialization and parsing again.
        const std::string_view rest = remaining();
        url_.path += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
    } else if (c != eof) {
        // The run stops at a space as well, so that spaces are left to the branch above, which
        // looks at what follows them.
        percent_encode(url_.path,
                       take_run([](char ch) { return ch == '?' || ch == '#' || ch == ' '; }),
                       EncodeSet::c0_control);
    }
}

void append_host_with_port(std::string& out, const Url& url) {
    // Without a host nothing is written, not even a port.
    if (!url.host) {
        return;
    }
    out += *url.host;
    if (url.port) {
        // A 16-bit port has at most five digits, so the conversion cannot run out of room.
        char digits[8];
        const auto end = std::to_chars(digits, digits + sizeof digits, *url.port).ptr;
        out += ':';
        out.append(digits, end);
    }
}

} // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

// `base` may be null, and input without a scheme then fails.
Result<Url> parse(std::string_view input, const Url* base) {
    return Parser(input, base).run();
}

std::string Url::protocol() const {
    return scheme + ':';
}

std::string Url::hostname() const {
    return host.value_or(std::string());
}

std::string Url::port_text() const {
    return port ? std::to_string(*port) : std::string();
}

std::string Url::host_with_port() const {
    std::string out;
    append_host_with_port(out, *this);
    return out;
}

std::string Url::pathname() const {
    return path;
}

// An empty query gives empty text here, while href still writes its "?". The fragment is treated
// the same way in hash.
std::string Url::search() const {
    return query && !query->empty() ? '?' + *query : std::string();
}

std::string Url::hash() const {
    return fragment && !fragment->empty() ? '#' + *fragment : std::string();
}

std::string Url::href() const {
    std::string out;
    // The 16 covers the separators and the longest port: "://", ":", "@", ":65535", "?" and "#"
    // make 13.
    out.reserve(scheme.size() + username.size() + password.size() + path.size() + 16 +
                (host ? host->size() : 0) + (query ? query->size() : 0) +
                (fragment ? fragment->size() : 0));
    out += scheme;
    out += ':';
    if (host) {
        out += "//";
        // A password without a user name is written as ":password@", so the colon must not depend
        // on the name.
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ':';
                out += password;
            }
            out += '@';
        }
        append_host_with_port(out, *this);
    } else if (!opaque_path && path.starts_with("//")) {
        // Without it the first empty segment would read as an authority.
        out += "/.";
    }
    out += path;
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        const auto inner = parse(path);
        return inner && (inner->scheme == "http" || inner->scheme == "https") ? inner->origin()
                                                                              : "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
        scheme == "ftp") {
        return scheme + "://" + host_with_port();
    }
    return "null";
}

} // namespace cv::url
