// libFuzzer target over the asset lookup: a request URL of the app's scheme, its path normalised
// and percent-decoded, then served from a small packed front end. Besides the sanitizers'
// findings it stops on a broken property:
// - every answer is one of the table's files (the root document when nothing else matches), so
//   no decoded path reaches anything outside the table;
// - the normalised path is valid UTF-8 and holds a "?" or "#" only when the URL's path encoded it;
// - a file's key, percent-encoded in any mix of bytes and cases and followed by any query, serves
//   exactly that file;
// - an HTML answer carries the content policy, no other answer does.
//
// Input: byte 0 picks a file of the table, the next bytes choose which bytes of its key are
// encoded and in which case; the rest is the URL itself (for the first two properties) and the
// query appended to the encoded key. Run with tests/fuzz/run.sh.

#include "assets/serve.h"
#include "config/built_in.h"
#include "config/pack/blob_writer.h"
#include "support/text.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <string_view>

// The fuzz build has no packed front end; the table under test is built below.
extern "C" {
extern const std::uint8_t cv_asset_blob_begin[];
extern const std::uint8_t cv_asset_blob_end[];
const std::uint8_t cv_asset_blob_begin[1] = {0};
const std::uint8_t cv_asset_blob_end[1] = {0};
}

namespace {

struct File {
    std::string_view key;
    std::string_view body;
};

constexpr std::array<File, 7> files = {{
    {"/index.html", "<html>root</html>"},
    {"/about.html", "<html>about</html>"},
    {"/dashboard/index.html", "<html>dashboard</html>"},
    {"/assets/app.js", "console.log('app')"},
    {"/file name.txt", "spaced"},
    {"/données.json", "{}"},
    {"/a%2Fb.txt", "percent in the name"},
}};

constexpr std::string_view policy = "default-src 'self'";

void require(bool ok, std::string_view what, std::string_view detail) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %.*s: %.*s\n", static_cast<int>(what.size()),
                     what.data(), static_cast<int>(detail.size()), detail.data());
        std::abort();
    }
}

const cv::assets::AssetTable& table() {
    static const std::string blob = [] {
        std::vector<cv::assets::PackedFile> packed;
        for (const auto& f : files) {
            packed.push_back({.key = std::string(f.key), .raw = std::string(f.body)});
        }
        if (!cv::assets::compress_files(packed, 5, 1)) {
            std::abort();
        }
        return cv::assets::write_blob(std::move(packed));
    }();
    static const cv::assets::AssetTable t(
        std::span(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
    return t;
}

bool is_file_body(std::string_view body) {
    for (const auto& f : files) {
        if (f.body == body) {
            return true;
        }
    }
    return false;
}

void check_answer(std::string_view url) {
    const auto answer = cv::assets::serve(table(), url, policy);
    require(answer.has_value(), "a table with a root document always answers", url);
    require(is_file_body(answer->body), "the answer is a file of the table", url);
    bool has_policy = false;
    for (const auto& [name, value] : answer->headers) {
        has_policy = has_policy || name == "Content-Security-Policy";
    }
    require(has_policy == answer->body.starts_with("<html>"), "the policy goes with HTML only",
            url);
}

// The key's bytes after the leading "/", some of them percent-encoded in either case.
std::string encoded(std::string_view key, FuzzedDataProvider& choice) {
    static constexpr std::string_view upper = "0123456789ABCDEF";
    static constexpr std::string_view lower = "0123456789abcdef";
    std::string out;
    for (const char c : key.substr(1)) {
        const auto byte = static_cast<unsigned char>(c);
        const bool must = c == '%' || c == '?' || c == '#' || byte >= 0x80;
        if (must || choice.ConsumeBool()) {
            const auto digits = choice.ConsumeBool() ? upper : lower;
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string origin(cv::built_in::app_origin);

    for (const std::string& url : {std::string(raw), origin + std::string(raw)}) {
        const std::string path = cv::assets::request_path(url);
        require(cv::text::to_valid_utf8(path) == path, "the normalised path is valid UTF-8", url);
        if (path.find_first_of("?#") != std::string::npos) {
            const std::string before = url.substr(0, url.find_first_of("?#"));
            require(before.find("%3F") != std::string::npos ||
                        before.find("%3f") != std::string::npos ||
                        before.find("%23") != std::string::npos,
                    "a \"?\" or \"#\" in the path was encoded", url);
        }
        check_answer(url);
    }

    FuzzedDataProvider choice(data, size);
    const File& file = files[choice.ConsumeIntegralInRange<std::size_t>(0, files.size() - 1)];
    const std::string path = encoded(file.key, choice);
    const std::string url = origin + "/" + path + "?" + choice.ConsumeRemainingBytesAsString();
    const auto answer = cv::assets::serve(table(), url, policy);
    require(answer.has_value() && answer->body == file.body, "an encoded key serves its file", url);
    return 0;
}
