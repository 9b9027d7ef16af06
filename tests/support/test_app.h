#pragma once

// Shared fixtures for the unit tests: a temporary directory, a scoped environment variable and an
// application handle over the headless platform.

#include "config/config.h"
#include "platform/headless/headless.h"
#include "shell/app.h"
#include "shell/log.h"
#include "shell/state.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace cv::testing {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cv-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Sets (or with nullopt, unsets) a variable for the scope, then puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    std::string name_;
    std::optional<std::string> old_;
};

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return std::move(s).str();
}

// The diagnostic log file in the current environment.
inline std::filesystem::path log_file() {
    return log_directory().value_or("no-log-directory") / "corvantine.log";
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// An application handle over the headless platform (or a test's variant of it), with the nine
// records registered.
template <class Platform> struct TestAppOn {
    explicit TestAppOn(NodePath node = {}) { register_state_records(state, std::move(node)); }
    // As the shell does: every thread ends before the state it uses.
    ~TestAppOn() { runtime.stop(); }
    TestAppOn(const TestAppOn&) = delete;
    TestAppOn& operator=(const TestAppOn&) = delete;

    Platform platform;
    Config config = build_config();
    StateRegistry state;
    Runtime runtime;
    App app{platform, config, state, runtime};
};

using TestApp = TestAppOn<platform::HeadlessPlatform>;

} // namespace cv::testing
