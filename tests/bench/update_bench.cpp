// The update package's cost: verification time against `minisign -V` on the same 50 MB file, and
// the process's peak memory while downloading and verifying it (limit: package + 64 MB).
//
//   build/tests/bench/update_bench

#include "support/http_client.h"
#include "support/minisign.h"
#include "tests/unit/update/release_service.h"
#include "update/download.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sodium.h>

namespace {

using namespace cv;
using Clock = std::chrono::steady_clock;

// 52,428,800 bytes, a whole multiple of the 1 MiB block used in main, so the write loop ends
// exactly at this size after 50 blocks.
constexpr std::size_t package_size = 50u << 20;

// Reads the kernel's high-water mark of resident memory, which does not fall when memory is freed.
// The six characters of "VmHWM:" are skipped and stol stops at the unit, so "VmHWM:   12345 kB"
// gives 12345. Without such a line the result is -1.
long peak_rss_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Keeps the fastest round, since other load on the machine can only add time. The large start
// value loses to the first real measurement.
double best_of(int rounds, const std::function<void()>& f) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main() {
    auto& service = cv::testing::ReleaseService::get();
    const auto& dir = service.dir();
    {
        // Written in small blocks so that the file itself does not raise the memory peak.
        std::ofstream out(dir / "big.tar.gz", std::ios::binary);
        std::string block(1u << 20, '\0');
        for (std::size_t n = 0; n < package_size; n += block.size()) {
            randombytes_buf(block.data(), block.size());
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    const auto key = cv::testing::SigningKey::generate(dir.path(), "bench");
    // Signing comes after the block above has closed the file, so the signature covers all of its
    // bytes.
    const auto signature = cv::testing::base64(key.sign(dir / "big.tar.gz", false));
    const auto public_key = *minisign::decode_public_key(cv::testing::base64(key.public_text()));
    service.set_routes({{"/big", {{"bodyFile", (dir / "big.tar.gz").string()}}}});

    // Taken after the file is written and signed, so the memory this set-up needed is part of the
    // baseline and not of the growth.
    const long rss_before = peak_rss_kib();
    const http::Client client({"corvantine-updater/bench", service.ca_file()});
    const update::Release release{"1.0.0", {}, {}, service.origin() + "/big", signature, {}};
    const auto package = update::download_package(client, release, [](std::size_t, auto) {});
    if (!package) {
        std::fprintf(stderr, "download failed: %s\n", package.error().c_str());
        return 1;
    }
    const double ours = best_of(3, [&] {
        // Decoding the signature is timed along with the verification, as minisign also has to
        // parse its signature file.
        const auto sig = minisign::decode_signature(signature);
        if (!sig || !minisign::verify(public_key, *sig, *package)) {
            std::fprintf(stderr, "verification failed\n");
            std::exit(1);
        }
    });
    // One reading covers both download and verification, because the mark keeps the highest value
    // reached.
    const long rss_peak = peak_rss_kib();
    // Each round here includes starting a process and reading the package from disk, while ours
    // works on the buffer already in memory.
    const double theirs = best_of(3, [&] {
        cv::testing::run_ok("minisign", {"-V", "-q", "-p", key.public_file.string(), "-m",
                                         (dir / "big.tar.gz").string(), "-x",
                                         (dir / "big.tar.gz.minisig").string()});
    });

    const double growth_mib = static_cast<double>(rss_peak - rss_before) / 1024.0;
    std::printf(
        "verify 50 MiB (prehashed): ours %.3f s, minisign -V %.3f s, ratio %.2f (limit 1.25)\n",
        ours, theirs, ours / theirs);
    std::printf("peak memory growth while downloading and verifying: %.1f MiB for a %.1f MiB "
                "package (limit %.1f MiB)\n",
                growth_mib, static_cast<double>(package_size) / (1 << 20),
                static_cast<double>(package_size) / (1 << 20) + 64.0);
    // Both limits must hold for exit status 0. With minisign at 0.100 s, ours may take up to 0.125
    // s; memory may grow by up to 50 + 64 = 114 MiB.
    return ours <= 1.25 * theirs && growth_mib <= static_cast<double>(package_size >> 20) + 64.0
               ? 0
               : 1;
}
