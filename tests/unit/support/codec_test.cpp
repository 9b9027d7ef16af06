// The shared percent codec and UTF-8 repair: every subsystem reads and writes through these, so a
// fault here would show up as a different answer in each of them.

#include "support/percent.h"
#include "support/text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(Percent, DecodesOnlyWholeEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"a%20b", "a b"},   {"%2f%2F", "//"}, {"%", "%"},     {"%2", "%2"},
        {"%zz%4", "%zz%4"}, {"100%", "100%"}, {"%%41", "%A"}, {"%00", std::string(1, '\0')},
        {"%ff", "\xff"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(cv::percent::decode(in), out) << in;
    }
    EXPECT_EQ(cv::percent::to_hex(std::string("\x00\x7f\xa5\xff", 4)), "007fa5ff");
    EXPECT_FALSE(cv::percent::escape_at("ab%4", 2));
    EXPECT_EQ(cv::percent::escape_at("ab%4a", 2), 0x4a);
}

TEST(Percent, EncodesAllButUnreservedAndRoundTrips) {
    EXPECT_EQ(cv::percent::encode_unreserved("a-b._~Z9 /?&=é"), "a-b._~Z9%20%2F%3F%26%3D%C3%A9");
    EXPECT_EQ(cv::percent::encode_unreserved("/a b/", "/"), "/a%20b/");
    std::string every_byte;
    for (int c = 0; c < 256; ++c) {
        every_byte += static_cast<char>(c);
    }
    EXPECT_EQ(cv::percent::decode(cv::percent::encode_unreserved(every_byte)), every_byte);
}

// Ill-formed input is repaired the way a browser decodes it: each maximal subpart becomes one
// U+FFFD, and the code-point iterator agrees with the repair.
TEST(Utf8, RepairsMaximalSubpartsAndTheIteratorAgrees) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\xff\xfe", r + r},
        {"\xE2\x82", r},                     // truncated three-byte sequence
        {"\xE2\x82x", r + "x"},              // cut by an ASCII byte
        {"\xC0\xAF", r + r},                 // overlong lead
        {"\xE0\x80\x80", r + r + r},         // overlong: second byte out of its range
        {"\xED\xA0\x80", r + r + r},         // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"\xF0\x9F\x98", r},                 // truncated four-byte sequence
        {"\x80", r},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(cv::text::to_valid_utf8(in), out) << in;
        std::string rebuilt;
        for (std::size_t i = 0; i < in.size();) {
            cv::text::append_utf8(rebuilt, cv::text::next_code_point(in, i));
        }
        EXPECT_EQ(rebuilt, out) << in;
    }
}

} // namespace
