#include "support/minisign.h"
#include "tests/support/signing.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace cv;
using cv::testing::base64;

// Keys and signatures come from the minisign program; each case changes one thing and expects
// the verifier's reason.
class Minisign : public ::testing::TestWithParam<bool /* legacy */> {
  protected:
    static void SetUpTestSuite() {
        dir_ = new cv::testing::TempDir;
        signer_ =
            new cv::testing::SigningKey(cv::testing::SigningKey::generate(dir_->path(), "release"));
        other_ =
            new cv::testing::SigningKey(cv::testing::SigningKey::generate(dir_->path(), "other"));
        cv::testing::write_text(*dir_ / "package", std::string(70000, 'p') + "end");
    }
    static void TearDownTestSuite() {
        delete signer_;
        delete other_;
        delete dir_;
    }

    struct Case {
        const char* name;
        // Changes the message, the signature file's lines or the key file before the check.
        std::function<void(std::string& message, std::vector<std::string>& sig_lines,
                           std::string& key)>
            change;
        std::string_view reason; // empty: verifies
    };

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

    static inline cv::testing::TempDir* dir_ = nullptr;
    static inline cv::testing::SigningKey* signer_ = nullptr;
    static inline cv::testing::SigningKey* other_ = nullptr;
};

// The raw bytes of a base64 signature line with its algorithm replaced.
std::string with_algorithm(const std::string& line, const char* algorithm) {
    std::string raw(74, '\0');
    std::size_t len = 0;
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(),
                                line.data(), line.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    raw.replace(0, 2, algorithm);
    return base64(raw);
}

TEST_P(Minisign, VerifiesAndRefusesWithTheReason) {
    const bool legacy = GetParam();
    const auto signature = signer_->sign(*dir_ / "package", legacy);
    ASSERT_EQ(lines(signature)[1].substr(0, 2), legacy ? "RW" : "RU"); // "Ed" / "ED"

    const std::vector<Case> cases = {
        {"good", [](auto&, auto&, auto&) {}, ""},
        {"tampered byte", [](auto& m, auto&, auto&) { m[1234] ^= 1; },
         minisign::verification_failed},
        {"byte appended", [](auto& m, auto&, auto&) { m += '\n'; }, minisign::verification_failed},
        {"tampered trusted comment",
         [](auto&, auto& s, auto&) { s[2] = "trusted comment: timestamp:2 file:package"; },
         minisign::verification_failed},
        {"another key", [](auto&, auto&, auto& k) { k = other_->public_text(); },
         minisign::different_key},
        {"truncated signature file", [](auto&, auto& s, auto&) { s.resize(3); },
         minisign::invalid_encoding},
        {"truncated signature line", [](auto&, auto& s, auto&) { s[1].resize(60); },
         minisign::invalid_encoding},
        {"bad base64 in signature", [](auto&, auto& s, auto&) { s[1][10] = '*'; },
         minisign::invalid_encoding},
        {"bad base64 in global signature", [](auto&, auto& s, auto&) { s[3][5] = '!'; },
         minisign::invalid_encoding},
        {"missing trusted comment prefix", [](auto&, auto& s, auto&) { s[2] = "timestamp:1"; },
         minisign::invalid_encoding},
        {"unknown algorithm", [](auto&, auto& s, auto&) { s[1] = with_algorithm(s[1], "Ex"); },
         minisign::unexpected_algorithm},
        {"bad key line",
         [](auto&, auto&, auto& k) { k = "untrusted comment: x\nRWQ" + std::string(10, '='); },
         minisign::invalid_encoding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = cv::testing::read_text(*dir_ / "package");
        auto sig_lines = lines(signature);
        std::string key_text = signer_->public_text();
        c.change(message, sig_lines, key_text);
        std::string sig_text;
        for (const auto& line : sig_lines) {
            sig_text += line + "\n";
        }
        const auto key = minisign::parse_public_key(key_text);
        const auto sig = minisign::parse_signature(sig_text);
        const auto result = [&]() -> Status {
            if (!key) {
                return fail(key.error());
            }
            if (!sig) {
                return fail(sig.error());
            }
            return minisign::verify(*key, *sig, message);
        }();
        if (c.reason.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.reason);
        }
    }
}

TEST_P(Minisign, ReadsBothFilesFromBase64) {
    const auto signature = signer_->sign(*dir_ / "package", GetParam());
    const auto message = cv::testing::read_text(*dir_ / "package");
    const auto key = minisign::decode_public_key(base64(signer_->public_text()));
    const auto sig = minisign::decode_signature(base64(signature));
    ASSERT_TRUE(key.has_value()) << key.error();
    ASSERT_TRUE(sig.has_value()) << sig.error();
    EXPECT_EQ(sig->prehashed, !GetParam());
    EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:package");
    EXPECT_TRUE(minisign::verify(*key, *sig, message).has_value());

    const auto bad = minisign::decode_signature("not base64!");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "the signature \"not base64!\" could not be decoded as base64; it must "
                           "be the whole contents of the signature file");
    EXPECT_EQ(minisign::decode_public_key("%%%").error(), minisign::invalid_encoding);

    // An 8 MB signature that is no base64 quotes only its beginning.
    const auto huge = minisign::decode_signature(std::string(8 << 20, '!'));
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error(), "the signature \"" + std::string(80, '!') +
                                "…\" could not be decoded as base64; it must be the whole "
                                "contents of the signature file");
}

INSTANTIATE_TEST_SUITE_P(Modes, Minisign, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Legacy" : "Prehashed";
                         });

} // namespace
