// Start-up cost of Node.js discovery on this machine. With `node` on the search path and no nvm
// it is one bash run.
#include "console/node_discovery.h"

#include <benchmark/benchmark.h>

namespace {

void NodeDiscovery(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(cv::console::discover_node());
    }
}
BENCHMARK(NodeDiscovery)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

} // namespace
