// URL parsing and serialization speed: each case parses its base (when it has one), parses the
// input against it and serializes the result, over and over for the given time. Driven by
// url-bench.mjs, which compares it with Node's URL parser on the same cases.
//
//   url_bench CASES_JSON [SECONDS]
//
// CASES_JSON is an array of [input, base] pairs, base null when there is none. Prints one JSON
// line: {"failures":F,"href_bytes":B,"per_second":R,"seconds":S,"urls":N}, F and B per pass.

#include "support/url.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Case {
    std::string input;
    std::optional<std::string> base;
};

struct Pass {
    std::size_t href_bytes = 0;
    std::size_t failures = 0;
};

Pass run_pass(const std::vector<Case>& cases) {
    Pass pass;
    for (const auto& c : cases) {
        std::optional<cv::url::Url> base;
        if (c.base) {
            auto parsed = cv::url::parse(*c.base);
            if (!parsed) {
                ++pass.failures;
                continue;
            }
            base = std::move(*parsed);
        }
        const auto url = cv::url::parse(c.input, base ? &*base : nullptr);
        if (url) {
            pass.href_bytes += url->href().size();
        } else {
            ++pass.failures;
        }
    }
    return pass;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: url_bench CASES_JSON [SECONDS]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::stod(argv[2]) : 1.0;
    std::ifstream in(argv[1]);
    const auto data = nlohmann::json::parse(in, nullptr, false);
    if (!data.is_array()) {
        std::fprintf(stderr, "url_bench: %s is not a JSON array\n", argv[1]);
        return 2;
    }
    std::vector<Case> cases;
    for (const auto& pair : data) {
        cases.push_back({pair.at(0).get<std::string>(),
                         pair.at(1).is_null()
                             ? std::nullopt
                             : std::optional<std::string>(pair.at(1).get<std::string>())});
    }

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    Pass pass;
    std::size_t passes = 0;
    double elapsed = 0;
    while (elapsed < seconds) {
        pass = run_pass(cases);
        ++passes;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double urls = static_cast<double>(passes * cases.size());
    std::printf("{\"failures\":%zu,\"href_bytes\":%zu,\"per_second\":%.0f,\"seconds\":%.3f,"
                "\"urls\":%.0f}\n",
                pass.failures, pass.href_bytes, urls / elapsed, elapsed, urls);
    return 0;
}
