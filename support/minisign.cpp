/*
 * Parses minisign public key and signature files and checks a signature over a message with
 * libsodium. The decode functions remove an outer base64 layer and hand the file text to the parse
 * functions, which split it into lines, decode the base64 lines and cut the bytes into fixed-size
 * fields. The results own their bytes, so the file text may go away after parsing. The verify
 * function takes both parsed values and stops at the first check that fails.
 */
#include "support/minisign.h"

#include "support/text.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sodium.h>
#include <vector>

namespace cv::minisign {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A negative result is the failure; libsodium returns 1 when it was initialised before,
        // which is fine.
        if (sodium_init() < 0) {
            // Without a working libsodium no signature can be checked; every check then fails.
            std::abort();
        }
    });
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Four characters give at most three bytes, and the extra 3 covers an incomplete last group:
    // 56 characters reserve 45 bytes, of which 42 are used.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // No characters are skipped, so a space inside the text stops the decoding. libsodium can
    // still report success then, because it is given `end`; comparing `end` with the end of `text`
    // turns that into a failure.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

// The lines of a file, each without its line feed (and a carriage return before it).
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        // Without a line feed `nl` is npos and substr takes the rest. A final line feed adds no
        // empty line.
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    return lines;
}

// `from` must hold at least offset + N bytes; the parse functions compare the decoded size before
// they copy.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, const std::vector<std::uint8_t>& from,
                std::size_t offset) {
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, to.begin());
}

} // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix)) {
        return fail(std::string(invalid_encoding));
    }
    const auto raw = base64_decode(lines[1]);
    // Two algorithm bytes, the key id at offset 2 and the 32-byte key at offset 10: 42 bytes in
    // all.
    if (!raw || raw->size() != 2 + 8 + 32) {
        return fail(std::string(invalid_encoding));
    }
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
        return fail(std::string(unexpected_algorithm));
    }
    PublicKey key;
    copy_bytes(key.key_id, *raw, 2);
    copy_bytes(key.key, *raw, 10);
    return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix)) {
        return fail(std::string(invalid_encoding));
    }
    const auto raw = base64_decode(lines[1]);
    const auto global = base64_decode(lines[3]);
    if (!raw || raw->size() != 2 + 8 + 64 || !global || global->size() != 64) {
        return fail(std::string(invalid_encoding));
    }
    Signature sig;
    if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
        return fail(std::string(unexpected_algorithm));
    }
    sig.prehashed = (*raw)[1] == 'D';
    copy_bytes(sig.key_id, *raw, 2);
    copy_bytes(sig.signature, *raw, 10);
    // Stored without the prefix, because verify appends it as it stands and the global signature
    // covers only the text after the prefix.
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    copy_bytes(sig.global_signature, *global, 0);
    return sig;
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view message) {
    ensure_sodium();
    if (key.key_id != signature.key_id) {
        return fail(std::string(different_key));
    }
    // The 64 signature bytes followed by the trusted comment, in the order they were signed. The
    // untrusted comment takes no part in any check.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(),
                                             signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), key.key.data()) != 0) {
        return fail(std::string(verification_failed));
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    std::size_t size = message.size();
    // Declared outside the branch because `bytes` may point into it until the last check. Its
    // length is part of the algorithm: BLAKE2b gives different bytes for another digest size.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    if (signature.prehashed) {
        crypto_generichash(digest.data(), digest.size(), bytes, size, nullptr, 0);
        bytes = digest.data();
        size = digest.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), bytes, size, key.key.data()) != 0) {
        return fail(std::string(verification_failed));
    }
    return {};
}

Result<PublicKey> decode_public_key(std::string_view key_file_base64) {
    const auto text = base64_decode(key_file_base64);
    if (!text) {
        return fail(std::string(invalid_encoding));
    }
    return parse_public_key(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Result<Signature> decode_signature(std::string_view signature_file_base64) {
    const auto text = base64_decode(signature_file_base64);
    if (!text) {
        // Only a failure of the outer base64 gives this text; a bad layout inside it comes back
        // from parse_signature.
        return fail("the signature \"" + text::excerpt(signature_file_base64) +
                    "\" could not be decoded as base64; it must be the whole contents of the "
                    "signature file");
    }
    return parse_signature(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

} // namespace cv::minisign
