// Serving an asset: lookup alone, and lookup plus decompression of a 1 MB script, against the
// `brotli -d` command-line decoder on the same bytes. Medians of 200 runs.
//
//   serve_bench [SYNTHETIC_FRONT_END_DIR]

#include "assets/asset_table.h"
#include "config/pack/blob_writer.h"
#include "support/brotli.h"
#include "support/process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int runs = 200;

// Takes a copy, so sorting leaves the caller's samples in order. For 200 values it returns index
// 100, the upper of the two middle ones; the vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return std::move(s).str();
}

// About 1 MB of script text, built from the synthetic front end's chunks when given.
std::string one_megabyte_script(const char* dir) {
    std::string script;
    if (dir != nullptr) {
        for (const auto& e :
             std::filesystem::directory_iterator(std::filesystem::path(dir) / "assets")) {
            if (e.path().extension() == ".js") {
                script += read_file(e.path());
            }
            // Whole files are appended until the total reaches 1 MiB, so the script may overshoot
            // here. The loop below fills any shortfall, and the final resize cuts the text to
            // exactly 1,048,576 bytes.
            if (script.size() >= (1u << 20)) {
                break;
            }
        }
    }
    while (script.size() < (1u << 20)) {
        // The current length goes into the name, so every generated function differs: without a
        // folder the first is handler_0.
        script += "export function handler_" + std::to_string(script.size()) +
                  "(event, context) { return context.dispatch(event.type, event.detail); }\n";
    }
    script.resize(1u << 20);
    return script;
}

} // namespace

int main(int argc, char** argv) {
    const std::string script = one_megabyte_script(argc > 1 ? argv[1] : nullptr);
    std::vector<cv::assets::PackedFile> files;
    // 2999 one-byte entries plus the big script make the 3000 keys named in the printed result, so
    // the lookup searches a well-filled table.
    for (int i = 0; i < 2999; ++i) {
        files.push_back({.key = "/assets/chunk-" + std::to_string(i) + ".js", .raw = "x"});
    }
    files.push_back({.key = "/assets/big.js", .raw = script});
    if (!cv::assets::compress_files(files, 7, 2)) {
        return 1;
    }
    const std::string blob = cv::assets::write_blob(std::move(files));
    // The table is built over a span of blob's bytes, so blob must stay alive and unchanged while
    // the table is in use.
    const cv::assets::AssetTable table(
        std::span(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
    const auto asset = table.find("/assets/big.js");
    if (!asset) {
        return 1;
    }

    std::vector<double> lookup_ns;
    std::vector<double> serve_us;
    // Collects a value from every lookup and read and feeds the exit status, so the compiler
    // cannot drop the measured work as unused.
    std::size_t sink = 0;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        // One lookup is too short to time by itself, so 1000 are timed together and the total is
        // divided by 1000 below. Even k asks for the big script and odd k for a small chunk, 500
        // each; both keys were packed above, so the result is dereferenced directly.
        for (int k = 0; k < 1000; ++k) {
            sink += table.find(k % 2 == 0 ? "/assets/big.js" : "/assets/chunk-1234.js")->raw_length;
        }
        const auto t1 = Clock::now();
        const auto bytes = table.read("/assets/big.js");
        const auto t2 = Clock::now();
        sink += bytes->size();
        lookup_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / 1000);
        serve_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }

    const auto tmp = std::filesystem::temp_directory_path() / "cv-serve-bench.br";
    // The compressed bytes are written exactly as stored, so the command decodes the same input as
    // table.read. The temporary stream closes at the end of the statement, which flushes the file
    // before the command opens it.
    std::ofstream(tmp, std::ios::binary)
        .write(reinterpret_cast<const char*>(asset->compressed.data()),
               static_cast<std::streamsize>(asset->compressed.size()));
    std::vector<double> cli_us;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        const auto out = cv::run_captured("brotli", {"-d", "-c", tmp.string()});
        const auto t1 = Clock::now();
        // Comparing the output's length with the script's keeps a failed or partial decode out of
        // the timings.
        if (!out || out->out.size() != script.size()) {
            std::fprintf(stderr, "brotli -d failed\n");
            return 1;
        }
        cli_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    // The command's own start-up, measured on an empty stream, to see its decoding alone.
    const auto empty = std::filesystem::temp_directory_path() / "cv-serve-bench-empty.br";
    {
        const auto nothing = cv::brotli::compress({}, 7, 24);
        std::ofstream(empty, std::ios::binary) << *nothing;
    }
    std::vector<double> start_us;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        (void)cv::run_captured("brotli", {"-d", "-c", empty.string()});
        start_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::filesystem::remove(tmp);
    std::filesystem::remove(empty);

    // Megabytes here are 10^6 bytes, so the script counts as 1.048576 MB. Times are in
    // microseconds, hence the factor 1e6 below: 1000 us would print as 1049 MB/s.
    const double mb = static_cast<double>(script.size()) / 1e6;
    const double serve = median(serve_us);
    const double cli = median(cli_us);
    std::printf("asset: %zu bytes, %zu compressed\n", script.size(), asset->compressed.size());
    std::printf("lookup alone: median %.0f ns (3000 keys)\n", median(lookup_ns));
    std::printf("lookup + decompression: median %.0f us = %.0f MB/s\n", serve, mb / serve * 1e6);
    std::printf("brotli -d (process): median %.0f us = %.0f MB/s\n", cli, mb / cli * 1e6);
    // A difference of two medians: 5000 us for the full run and 2000 us for the empty one would
    // leave 3000 us of decoding.
    const double decode_only = cli - median(start_us);
    std::printf("brotli -d without its process start-up (%.0f us): %.0f us = %.0f MB/s\n",
                median(start_us), decode_only, mb / decode_only * 1e6);
    // Throughput is inverse to time for equal bytes, so the command's time goes on top; a value
    // above 1 means the in-process read is faster.
    std::printf("throughput ratio (shell / brotli -d): %.2f; against its decoding alone: %.2f\n",
                cli / serve, decode_only / serve);
    return sink == 0 ? 1 : 0;
}
