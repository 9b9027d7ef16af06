// Start-up cost of Node.js discovery on this machine: with `node` on the search path and no nvm
// it is one bash run. Median and 95th percentile of 30 runs.
//
//   node_discovery_bench

#include "console/node_discovery.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main() {
    using Clock = std::chrono::steady_clock;
    constexpr int runs = 30;
    std::vector<double> ms;
    std::string found;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        found = cv::console::discover_node();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("node discovery (found \"%s\"): median %.1f ms, p95 %.1f ms over %d runs\n",
                found.c_str(), ms[ms.size() / 2], ms[ms.size() * 95 / 100], runs);
    return 0;
}
