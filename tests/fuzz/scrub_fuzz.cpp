// libFuzzer target over the log scrubber. Besides the sanitizers' findings it stops on a broken
// property:
// - the scrubbed text is valid UTF-8 without control characters, at most 500 characters plus "…";
// - a credential planted between two parts of the input never survives, when the parts do not
//   glue onto it as more of the same word (a letter, digit, ".", "-" or "_" next to it);
// - the shell's own secret never survives, whatever surrounds it.
//
// Input: the text before the credential, a backslash followed by any other byte, and the text
// after it (FuzzedDataProvider's ConsumeRandomLengthString); the last byte chooses the credential.

#include "shell/log.h"
#include "support/text.h"

#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <string_view>

namespace {

const std::string own_secret = "0f1e2d3c-launch-secret-4b5a";

const std::string credentials[] = {
    "cv_0123456789abcdefghij",  "sk-0123456789abcdefghij",
    "ghp_0123456789abcdefghij", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl",
    std::string(40, 'a'),       own_secret,
};

void require(bool ok, std::string_view what, std::string_view detail) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %.*s: %.*s\n", static_cast<int>(what.size()),
                     what.data(), static_cast<int>(detail.size()), detail.data());
        std::abort();
    }
}

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

std::size_t occurrences(std::string_view text, std::string_view word) {
    std::size_t n = 0;
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        ++n;
    }
    return n;
}

void check_shape(std::string_view in, const std::string& out) {
    require(cv::text::to_valid_utf8(out) == out, "scrubbed text is valid UTF-8", in);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < out.size();) {
        const char32_t c = cv::text::next_code_point(out, i);
        require(!(c < 0x20 || (c >= 0x7F && c <= 0x9F)), "no control character", in);
        ++chars;
    }
    require(chars <= 501, "at most 500 characters and the marker", in);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = (cv::keep_out_of_log(own_secret), true);
    (void)registered;
    FuzzedDataProvider input(data, size);
    const auto& credential =
        credentials[input.ConsumeIntegralInRange<std::size_t>(0, std::size(credentials) - 1)];
    const std::string before = input.ConsumeRandomLengthString(2048);
    const std::string after = input.ConsumeRemainingBytesAsString();

    check_shape(before, cv::scrub_log_text(before));

    const std::string line = before + credential + after;
    const std::string out = cv::scrub_log_text(line);
    check_shape(line, out);
    const bool delimited = (before.empty() || !is_word_char(before.back())) &&
                           (after.empty() || !is_word_char(after.front()));
    if (delimited || credential == own_secret) {
        // The parts may hold the credential themselves, glued into longer words.
        require(occurrences(out, credential) <=
                    occurrences(before, credential) + occurrences(after, credential),
                "planted credential is redacted", line);
    }
    return 0;
}
