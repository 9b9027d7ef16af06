/*
 * Picks a media type from content, by a table of leading bytes followed by checks for RIFF and ISO
 * base media containers, or from a path's extension. The combined function tries the bytes first
 * and falls back on the extension, except for ".svg" paths. Sniffing reports no match as an empty
 * view, while the extension lookup has "text/html" as its default and so never comes back empty.
 * The types are views of string literals, so callers may keep them.
 */
#include "assets/media_type.h"

#include <array>

namespace cv::assets {
namespace {

struct Signature {
    // Zero for every format but tar, whose magic starts at byte 257, so a tar match needs at least
    // 257 + 5 = 262 bytes.
    std::size_t offset;
    // Written with the sv suffix in the table so that zero bytes count: "\0asm"sv has four
    // characters, while a plain literal would end at its first zero.
    std::string_view magic;
    std::string_view type;
};

using namespace std::string_view_literals;

// Leading bytes of the binary formats a front end ships.
constexpr auto signatures = std::to_array<Signature>({
    {0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    {0, "\xff\xd8\xff"sv, "image/jpeg"},
    {0, "GIF87a"sv, "image/gif"},
    {0, "GIF89a"sv, "image/gif"},
    {0, "BM"sv, "image/bmp"},
    {0, "\x00\x00\x01\x00"sv, "image/x-icon"},
    {0, "%PDF-"sv, "application/pdf"},
    {0, "PK\x03\x04"sv, "application/zip"},
    {0, "\x1f\x8b"sv, "application/gzip"},
    {0, "BZh"sv, "application/x-bzip2"},
    {0, "\3757zXZ\x00"sv, "application/x-xz"},
    {0, "7z\xbc\xaf\x27\x1c"sv, "application/x-7z-compressed"},
    {257, "ustar"sv, "application/x-tar"},
    {0, "wOFF"sv, "font/woff"},
    {0, "wOF2"sv, "font/woff2"},
    {0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    {0, "OTTO"sv, "font/otf"},
    {0, "\0asm"sv, "application/wasm"},
    {0, "\177ELF"sv, "application/x-executable"},
    {0, "OggS"sv, "audio/ogg"},
    {0, "fLaC"sv, "audio/x-flac"},
    {0, "ID3"sv, "audio/mpeg"},
    {0, "\x1a\x45\xdf\xa3"sv, "video/webm"},
    {0, "\x00\x00\x00\x0cjP  "sv, "image/jp2"},
});

// The form name fills bytes 8 to 11, after "RIFF" and a four-byte size, hence the minimum of 12.
bool riff_of(std::string_view bytes, std::string_view form) {
    return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == form;
}

} // namespace

std::string_view sniff_media_type(std::string_view bytes) {
    for (const auto& s : signatures) {
        // The length is tested first because substr throws when the offset lies past the end. The
        // first matching row wins.
        if (bytes.size() >= s.offset + s.magic.size() &&
            bytes.substr(s.offset, s.magic.size()) == s.magic) {
            return s.type;
        }
    }
    if (riff_of(bytes, "WEBP")) {
        return "image/webp";
    }
    if (riff_of(bytes, "WAVE")) {
        return "audio/x-wav";
    }
    if (riff_of(bytes, "AVI ")) {
        return "video/x-msvideo";
    }
    // ISO base media: a box size, then "ftyp" and a brand.
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") {
        const auto brand = bytes.substr(8, 4);
        if (brand == "avif") {
            return "image/avif";
        }
        if (brand == "heic" || brand == "heix" || brand == "mif1") {
            return "image/heif";
        }
        if (brand == "qt  ") {
            return "video/quicktime";
        }
        // A prefix test, because brands are four characters long and this one is padded, as in
        // "M4A ".
        if (brand.starts_with("M4A")) {
            return "audio/mp4";
        }
        // Any other brand, such as "isom", counts as MP4.
        return "video/mp4";
    }
    return {};
}

std::string_view media_type_for_extension(std::string_view path) {
    const auto dot = path.rfind('.');
    // "app.min.js" gives "js". A path without a dot gives an empty extension, and "v1.2/page"
    // gives "2/page"; neither is in the table, so both end as "text/html". The comparison is
    // case-sensitive.
    const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
    struct Row {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr auto table = std::to_array<Row>({
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
        {"bin", "application/octet-stream"},
    });
    for (const auto& row : table) {
        if (row.ext == ext) {
            return row.type;
        }
    }
    return "text/html";
}

std::string_view media_type(std::string_view path, std::string_view bytes) {
    // Decided by the path alone, so that no chance match on the leading bytes can override it.
    if (path.ends_with(".svg")) {
        return media_type_for_extension(path);
    }
    if (const auto sniffed = sniff_media_type(bytes); !sniffed.empty()) {
        return sniffed;
    }
    return media_type_for_extension(path);
}

} // namespace cv::assets
