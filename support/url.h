#pragma once

// URLs as browsers parse them (the WHATWG URL Standard), and the query decoding that HTML forms
// use (application/x-www-form-urlencoded).

#include "support/result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::url {

struct Url {
    std::string scheme;                // lower-case, without ':'
    std::string username;              // percent-encoded as serialized
    std::string password;              // percent-encoded as serialized
    std::optional<std::string> host;   // serialized host (IPv6 in brackets); nullopt when null
    std::optional<std::uint16_t> port; // nullopt when null or the scheme's default
    std::string path;                  // serialized path ("/a/b") or the opaque path
    bool opaque_path = false;
    std::optional<std::string> query;    // without '?'
    std::optional<std::string> fragment; // without '#'

    std::string href() const;
    // "scheme://host[:port]" for http(s), ws(s) and ftp (and a blob: URL of an http(s) URL);
    // "null" otherwise.
    std::string origin() const;
    std::string protocol() const; // scheme followed by ':'
    std::string hostname() const; // the host, or "" when null
    std::string host_with_port() const;
    std::string port_text() const; // "" when null
    std::string pathname() const;
    std::string search() const; // "" or '?' followed by a non-empty query
    std::string hash() const;   // "" or '#' followed by a non-empty fragment
};

// Parses `input`, relative to `base` when given. Errors read "url_invalid: <reason>".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21), if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// application/x-www-form-urlencoded: the name/value pairs in order; '+' is a space, percent
// escapes are decoded (an invalid escape stays as written) and invalid UTF-8 becomes U+FFFD.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

// The pairs as a map; when a name comes more than once its last value wins.
std::map<std::string, std::string> form_map(std::string_view query);

} // namespace cv::url
