#pragma once

// Test helpers: a scratch folder removed after the test, whole-file reads and writes, and
// running a program that must succeed.

#include "support/process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sodium.h>
#include <sstream>
#include <string>
#include <vector>

namespace cv::test {

namespace fs = std::filesystem;

class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "cv-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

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

    std::string public_text() const { return read_file(public_file); }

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
        return read_file(sig);
    }
};

} // namespace cv::test
