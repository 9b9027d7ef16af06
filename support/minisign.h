#pragma once

// Minisign signatures on libsodium: the public key file, the signature file, the plain ("Ed")
// and BLAKE2b-512 prehashed ("ED") algorithms, the key id check and the global signature that
// binds the trusted comment to the signature.

#include "support/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace cv::minisign {

inline constexpr std::string_view verification_failed = "The signature verification failed";
inline constexpr std::string_view different_key =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
inline constexpr std::string_view unexpected_algorithm = "Unexpected signature algorithm";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false; // "ED": the signature covers the BLAKE2b-512 hash of the message
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public key file: an untrusted comment line, then the key line.
Result<PublicKey> parse_public_key(std::string_view file_text);

// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
Result<Signature> parse_signature(std::string_view file_text);

// Checks the key id, the global signature over the signature and the trusted comment, and the
// signature over the message.
Status verify(const PublicKey& key, const Signature& signature, std::string_view message);

// Both files given as base64 of their whole text, as release manifests and the built-in key
// carry them.
Result<PublicKey> decode_public_key(std::string_view key_file_base64);
Result<Signature> decode_signature(std::string_view signature_file_base64);

} // namespace cv::minisign
