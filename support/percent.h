#pragma once

// Hexadecimal digits and percent-encoding ("%XX") for every part of the shell: URLs, link
// parameters, release queries, the app's asset paths, the log scrubber and the launch secret all
// read and write them the same way.

#include <optional>
#include <string>
#include <string_view>

namespace cv::percent {

// The value of an ASCII hexadecimal digit, or -1.
int hex_value(int c);

// Each byte as two lower-case hexadecimal digits.
std::string to_hex(std::string_view bytes);

// The byte of the escape "%XX" that starts at `i`, or nothing when there is none.
std::optional<unsigned char> escape_at(std::string_view s, std::size_t i);

// Each "%XX" becomes its byte; any other "%" stays as written. The result may be any bytes.
std::string decode(std::string_view s);

// Appends `bytes` to `out`: bytes `keep` accepts as they are (a run at a time), every other byte
// as "%XX" with upper-case digits.
template <class Keep> void encode(std::string& out, std::string_view bytes, Keep keep) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t end = i;
        while (end < bytes.size() && keep(static_cast<unsigned char>(bytes[end]))) {
            ++end;
        }
        out.append(bytes.substr(i, end - i));
        if (end == bytes.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(bytes[end]);
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 0xF];
        i = end + 1;
    }
}

// Keeps ASCII letters, digits, "-._~" and the characters of `also_keep`; escapes every other byte.
std::string encode_unreserved(std::string_view bytes, std::string_view also_keep = {});

} // namespace cv::percent
