#include "models/model_dir.h"

#include "support/process.h"

#include <filesystem>

namespace cv::models {
namespace {

namespace fs = std::filesystem;

bool has_manifests(const fs::path& dir) {
    std::error_code ec;
    return fs::is_directory(dir / "manifests", ec);
}

bool copy_ran(const Result<Captured>& run) {
    return run && run->status.code == 0;
}

} // namespace

std::string prepare_model_dir(App& app) {
    const auto paths = app.platform.paths();
    std::error_code ec;
    const fs::path dir =
        (paths.data_dir ? fs::path(*paths.data_dir) : fs::temp_directory_path(ec)) /
        "ollama-models";
    // A directory that cannot be made leaves the server to complain about it.
    fs::create_directories(dir, ec);
    if (has_manifests(dir) || !paths.resource_dir) {
        return dir.string();
    }
    const fs::path seed = fs::path(*paths.resource_dir) / "ollama-models";
    if (!has_manifests(seed)) {
        return dir.string();
    }
    // "-c" asks for copy-on-write clones where the system's cp has them; a plain recursive
    // copy where it does not.
    const std::string source = seed.string() + "/.";
    if (!copy_ran(run_captured("/bin/cp", {"-c", "-R", source, dir.string()}))) {
        (void)run_captured("/bin/cp", {"-R", source, dir.string()});
    }
    return dir.string();
}

} // namespace cv::models
