#pragma once

// The fake release service of tests/fakes/release, run under Node.js over HTTPS with a server
// certificate from a test CA made with openssl. One server serves the whole test binary.

#include "support/process.h"
#include "tests/support/signing.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cv::testing {

class ReleaseService {
  public:
    static ReleaseService& get();
    ~ReleaseService();

    // "https://127.0.0.1:<port>".
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // The test CA's certificate, for the client's trust store.
    std::string ca_file() const { return (dir_ / "ca.pem").string(); }
    const TempDir& dir() const { return dir_; }

    // Replaces the routes and forgets the requests seen so far.
    void set_routes(const nlohmann::json& routes);
    // The requests since the last set_routes: {"method", "url", "headers"}.
    std::vector<nlohmann::json> requests() const;

  private:
    ReleaseService();

    TempDir dir_;
    Child server_;
    int port_ = 0;
};

} // namespace cv::testing
