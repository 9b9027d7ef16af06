#!/usr/bin/env bash
# Builds the URL and link fuzz target with clang 16 (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer, libc++) and runs it from a fresh seed corpus.
#   tests/fuzz/run.sh [RUNS]            default 10000000 executions; extra libFuzzer flags in FUZZ_FLAGS
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNS=${1:-10000000}
BUILD=${FUZZ_BUILD:-build-fuzz}
DATA=${CV_SHARED_DIR:-$(pwd)/../shared}/url/urltestdata.json
[ -f "$DATA" ] || DATA=/work/shared/url/urltestdata.json

packages=(clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev libidn2-dev nlohmann-json3-dev cmake ninja-build pkg-config)
# A Node.js from outside Debian's packages is kept.
command -v node >/dev/null || packages+=(nodejs)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    as_root=(); [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# libc++ 16 has <expected> in C++23 mode; GCC 12's libstdc++ header does not build with clang.
if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
        -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCV_FUZZ=ON -DCV_BUILD_TESTS=OFF -DCV_ALLOW_NO_FRONTEND=ON >/dev/null
fi
ninja -C "$BUILD" url_links_fuzz

CORPUS=$(mktemp -d)
trap 'rm -rf "$CORPUS"' EXIT
node tests/fuzz/seeds.mjs "$DATA" "$CORPUS"
# Findings (crash-*, leak-*, timeout-*) are written to the build directory.
"$BUILD/tests/fuzz/url_links_fuzz" -runs="$RUNS" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$BUILD/" ${FUZZ_FLAGS:-} "$CORPUS"
