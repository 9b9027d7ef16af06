#pragma once

// Signing fixtures: minisign key pairs and signatures made by the minisign program, base64, and
// running a program that must succeed.

#include "support/process.h"
#include "tests/support/test_app.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sodium.h>
#include <sstream>
#include <string>
#include <vector>

namespace cv::testing {

namespace fs = std::filesystem;

// Runs a program to completion; a failure stops the test with the program's error output.
inline std::string run_ok(const std::string& program, const std::vector<std::string>& args) {
    auto result = run_captured(program, args);
    if (!result || result->status.code != 0) {
        throw std::runtime_error(
            program + " failed: " + (result ? result->err + result->out : result.error()));
    }
    return result->out;
}

inline std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

// A minisign key pair made by the minisign program, without a password.
struct SigningKey {
    fs::path public_file;
    fs::path secret_file;

    static SigningKey generate(const fs::path& dir, const std::string& name) {
        SigningKey key{dir / (name + ".pub"), dir / (name + ".key")};
        run_ok("minisign",
               {"-G", "-W", "-f", "-p", key.public_file.string(), "-s", key.secret_file.string()});
        return key;
    }

    std::string public_text() const { return read_text(public_file); }

    // The signature file's text for `file`; `legacy` makes the plain "Ed" kind, otherwise the
    // prehashed "ED" kind.
    std::string sign(const fs::path& file, bool legacy,
                     const std::string& trusted_comment = "timestamp:1 file:package") const {
        const auto sig = file.string() + ".minisig";
        std::vector<std::string> args = {"-S", "-s",          secret_file.string(),
                                         "-m", file.string(), "-x",
                                         sig,  "-t",          trusted_comment};
        if (legacy) {
            args.push_back("-l");
        }
        run_ok("minisign", args);
        return read_text(sig);
    }
};

} // namespace cv::testing
