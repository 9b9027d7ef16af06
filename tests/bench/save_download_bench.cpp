// Saving a 100 MB download through the shell's command path (access decision, dispatcher,
// save_download), whole and as the page sends a large one (2 MiB parts handed in from two
// threads, as the bridge's workers do), written and synced, against `cp` of the same file into
// the same folder followed by a sync (GNU cp copies inside the kernel with copy_file_range) and
// against one bare write() of a freshly filled buffer, which is where a body received from the
// web view starts. Medians of 5 runs; the peak resident memory is compared with the body's own
// size.
//
//   save_download_bench [WORK_DIR]

#include "config/config.h"
#include "main/bridge.h"
#include "platform/headless/headless.h"
#include "shell/app.h"
#include "support/process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::size_t body_bytes = 100u << 20;
constexpr int runs = 5;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double peak_rss_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

cv::Result<std::string> invoke(cv::App& app, std::string body,
                               std::map<std::string, std::string> headers) {
    cv::platform::CommandRequest request{.name = "save_download",
                                         .body = std::move(body),
                                         .raw = true,
                                         .headers = std::move(headers),
                                         .page_url = "corvantine-app://localhost/",
                                         .window_label = "main"};
    std::promise<cv::Result<std::string>> answer;
    cv::handle_invocation(app, std::move(request),
                          [&](cv::Result<std::string> r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
}

// The body as the page sends a large download: begin, 2 MiB parts from two threads, finish.
cv::Result<std::string> save_in_parts(cv::App& app, const std::string& body) {
    constexpr std::size_t part = 2u << 20;
    auto id = invoke(app, {},
                     {{"x-corvantine-save-step", "begin"},
                      {"x-corvantine-save-length", std::to_string(body.size())},
                      {"x-corvantine-filename", "parts.bin"}});
    if (!id) {
        return id;
    }
    const std::string bare_id = id->substr(1, id->size() - 2);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto sender = [&] {
        for (std::size_t at = next.fetch_add(part); at < body.size(); at = next.fetch_add(part)) {
            if (!invoke(app, body.substr(at, part),
                        {{"x-corvantine-save-step", "part"},
                         {"x-corvantine-save-id", bare_id},
                         {"x-corvantine-save-offset", std::to_string(at)}})) {
                failed = true;
            }
        }
    };
    std::thread a(sender);
    std::thread b(sender);
    a.join();
    b.join();
    auto saved =
        invoke(app, {}, {{"x-corvantine-save-step", "finish"}, {"x-corvantine-save-id", bare_id}});
    return failed ? cv::Result<std::string>(cv::fail("a part failed")) : saved;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "cv-bench";
    const fs::path downloads = work / "Downloads";
    fs::remove_all(work);
    fs::create_directories(downloads);

    cv::platform::HeadlessPlatform platform;
    platform.paths_value.download_dir = downloads.string();
    const cv::Config config = cv::build_config();
    cv::StateRegistry state;
    cv::register_state_records(state, {});
    cv::Runtime runtime;
    cv::App app{platform, config, state, runtime};

    std::string body(body_bytes, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    const fs::path source = work / "source.bin";
    std::ofstream(source, std::ios::binary).write(body.data(), static_cast<long>(body.size()));
    const double baseline_mb = peak_rss_mb();

    std::vector<double> shell_s;
    std::vector<double> parts_s;
    std::vector<double> cp_s;
    std::vector<double> bare_s;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const auto saved = invoke(app, body, {{"x-corvantine-filename", "big.bin"}});
        shell_s.push_back(seconds_since(start));
        const auto parts_start = Clock::now();
        const auto parted = save_in_parts(app, body);
        parts_s.push_back(seconds_since(parts_start));
        if (!saved || !parted) {
            std::fprintf(stderr, "save_download failed: %s\n",
                         (!saved ? saved : parted).error().c_str());
            return 1;
        }

        const fs::path copy = downloads / "cp.bin";
        const auto cp_start = Clock::now();
        const auto cp = cv::run_captured("cp", {source.string(), copy.string()});
        const auto synced = cv::run_captured("sync", {copy.string()});
        cp_s.push_back(seconds_since(cp_start));
        if (!cp || cp->status.code != 0 || !synced || synced->status.code != 0) {
            std::fprintf(stderr, "cp failed\n");
            return 1;
        }
        const std::string fresh = body;
        const auto bare_start = Clock::now();
        std::ofstream(downloads / "bare.bin", std::ios::binary)
            .write(fresh.data(), static_cast<long>(fresh.size()));
        bare_s.push_back(seconds_since(bare_start));

        // Both files go before the next run, so that both writers get page cache of the same
        // kind (on a virtual machine, memory touched for the first time is far slower).
        for (const auto& entry : fs::directory_iterator(downloads)) {
            fs::remove(entry.path());
        }
    }
    // The request holds a second copy of the body on purpose (the test keeps its own);
    // what the shell adds beyond that copy is the measure.
    const double extra_mb = peak_rss_mb() - baseline_mb - static_cast<double>(body_bytes >> 20);
    const double mb = static_cast<double>(body_bytes >> 20);
    std::printf("save_download 100 MB, written and synced: whole %.0f MB/s, in parts %.0f MB/s (cp "
                "and sync: %.0f MB/s; ratio in parts / cp %.2f; bare write of a fresh buffer, not "
                "synced: %.0f MB/s)\n",
                mb / median(shell_s), mb / median(parts_s), mb / median(cp_s),
                median(cp_s) / median(parts_s), mb / median(bare_s));
    std::printf("peak memory beyond the body and the request's copy of it: %.1f MB\n", extra_mb);
    fs::remove_all(work);
    return 0;
}
