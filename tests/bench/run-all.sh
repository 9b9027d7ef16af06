#!/usr/bin/env bash
# Runs every benchmark against a build directory and prints the figures.
#   tests/bench/run-all.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath "${1:-build}")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

echo "== packing: a synthetic front end of 3,000 files, about 60 MB"
node tests/bench/synthetic-frontend.mjs "$WORK/spa" 3000 60
PACK_BUILD="$BUILD-pack-bench"
cmake -S . -B "$PACK_BUILD" -G Ninja -DCV_SPA_DIST="$WORK/spa" -DCV_BUILD_TESTS=OFF >/dev/null
# Everything but the asset table is built first; the timed step is what a changed front end
# costs: packing, assembling the blob and linking the executable.
ninja -C "$PACK_BUILD" cv_pack_assets cv_main cv_platform_gtk >/dev/null
start=$(date +%s.%N)
ninja -C "$PACK_BUILD" corvantine-drovik | grep 'cv_pack_assets:' || true
end=$(date +%s.%N)
echo "pack + assemble + link: $(awk "BEGIN { print $end - $start }") s; executable $(stat -c %s "$PACK_BUILD/corvantine-drovik") bytes"

echo "== serving: lookup, and lookup + decompression of a 1 MB script against brotli -d"
"$BUILD/tests/bench/serve_bench" "$WORK/spa"

echo "== URL parsing and serialization of the URL test data, against Node's new URL"
node tests/bench/url-bench.mjs "$BUILD"

echo "== the gate's scan: typical code, and single long lines built against regular-expression engines"
node tests/bench/scan-bench.mjs

echo "== Node.js discovery at start-up"
"$BUILD/tests/bench/node_discovery_bench"

echo "== start-up: exec to the terminal page's load event, against a bare WebKitGTK window"
xvfb-run -a -s '-screen 0 1600x1000x24' dbus-run-session -- \
    node tests/bench/startup-bench.mjs "$BUILD" "$(pwd)/spa-dist" "${STARTUP_RUNS:-15}" 2>/dev/null

echo "== readiness hand-off: the console's first accepted connection to the page's ready event"
CV_SHELL_BINARY="$BUILD/corvantine-drovik" xvfb-run -a -s '-screen 0 1600x1000x24' dbus-run-session -- \
    node tests/bench/ready-handoff-bench.mjs "${HANDOFF_RUNS:-20}" 2>/dev/null

echo "== the page in the real window: cold start, and route transitions across the Go targets"
CV_SHELL_BINARY="$BUILD/corvantine-drovik" xvfb-run -a -s '-screen 0 1600x1000x24' dbus-run-session -- \
    node tests/bench/page-perf-bench.mjs "${PAGE_RUNS:-5}" 5 2>/dev/null

echo "== update package: 50 MB verified against minisign -V; peak memory while downloading and verifying"
"$BUILD/tests/bench/update_bench"

echo "== save_download: 100 MB through the command path against cp; peak memory"
"$BUILD/tests/bench/save_download_bench" "$WORK/downloads"

echo "== save_download of 100 MB through the bridge, against cp"
xvfb-run -a -s '-screen 0 1600x1000x24' dbus-run-session -- node tests/bench/download-bench.mjs 3 2>/dev/null

echo "== database checks: a catalogue of 5,000 tables listed, and search keystrokes, in the real window"
CV_SHELL_BINARY="$BUILD/corvantine-drovik" xvfb-run -a -s '-screen 0 1600x1000x24' dbus-run-session -- \
    node tests/bench/database-catalog-bench.mjs 5000 "${CATALOG_ROUNDS:-8}" 2>/dev/null
