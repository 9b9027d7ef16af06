/*
 * Keeps one child server alive for the tests and works with it through files in a single temporary
 * directory. The constructor makes the certificates and the routes file first, then starts the
 * child with their paths and waits for the port file, from which origin() is built. After that,
 * set_routes and requests only exchange routes.json and requests.log with the running child, so no
 * restart is needed between tests.
 */
#include "tests/unit/update/release_service.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace cv::testing {

namespace {

void make_certificates(const TempDir& dir) {
    const auto p = [&](const char* name) { return (dir / name).string(); };
    // The tests connect by IP address, so the certificate needs an IP entry here. The text is
    // passed to the signing step below as an extension file.
    write_text(dir / "server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    run_ok("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj",
                       "/CN=Corvantine test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                       "-addext", "keyUsage=critical,keyCertSign"});
    run_ok("openssl",
           {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"});
    run_ok("openssl",
           {"x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
            "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext")});
}

} // namespace

ReleaseService& ReleaseService::get() {
    // Built on the first call and destroyed at program exit, which ends the child. If the
    // constructor throws, the next call tries again.
    static ReleaseService service;
    return service;
}

ReleaseService::ReleaseService() {
    make_certificates(dir_);
    // Must come before the spawn: it creates routes.json and an empty requests.log.
    set_routes(nlohmann::json::object());
    SpawnOptions options;
    options.program = "node";
    options.args = {CV_SOURCE_DIR "/tests/fakes/release/server.mjs",
                    (dir_ / "server.pem").string(),
                    (dir_ / "server.key").string(),
                    (dir_ / "routes.json").string(),
                    (dir_ / "port").string(),
                    (dir_ / "requests.log").string()};
    options.discard_output = false; // its failures show in the test's output
    auto child = spawn(options);
    if (!child) {
        throw std::runtime_error("cannot start the release service: " + child.error());
    }
    server_ = std::move(*child);
    // Waits at most 200 × 25 ms = 5 s.
    for (int i = 0; i < 200 && !fs::exists(dir_ / "port"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    port_ = std::stoi(read_text(dir_ / "port"));
}

ReleaseService::~ReleaseService() {
    (void)server_.kill();
    (void)server_.wait();
}

void ReleaseService::set_routes(const nlohmann::json& routes) {
    // The rename swaps in a complete file, so a reader never meets half-written routes.
    write_text(dir_ / "routes.json.tmp", routes.dump());
    fs::rename(dir_ / "routes.json.tmp", dir_ / "routes.json");
    write_text(dir_ / "requests.log", "");
}

std::vector<nlohmann::json> ReleaseService::requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_text(dir_ / "requests.log"));
    // One JSON object per line; an empty log gives an empty vector.
    for (std::string line; std::getline(in, line);) {
        out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

} // namespace cv::testing
