#!/usr/bin/env bash
# Builds the fuzz targets with clang 16 (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer,
# libc++) and runs each from a fresh seed corpus: URLs and links, the log scrubber, the release
# manifest and minisign files, the update package unpacker, the asset lookup of the app's scheme.
#   tests/fuzz/run.sh [RUNS]            default 10000000 executions per target
#   FUZZ_TARGETS="scrub_fuzz targz_fuzz" to run only some; extra libFuzzer flags in FUZZ_FLAGS
#   (for example -max_total_time=1800 for 30 minutes each)
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNS=${1:-10000000}
BUILD=${FUZZ_BUILD:-build-fuzz}
DATA=${CV_SHARED_DIR:-$(pwd)/../shared}/url/urltestdata.json

packages=(clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev nlohmann-json3-dev
    libsodium-dev libarchive-dev libbrotli-dev minisign cmake ninja-build pkg-config)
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
TARGETS=(${FUZZ_TARGETS:-url_links_fuzz scrub_fuzz release_fuzz targz_fuzz asset_path_fuzz})
ninja -C "$BUILD" "${TARGETS[@]}"

SEEDS=$(mktemp -d)
trap 'rm -rf "$SEEDS"' EXIT
seed_corpus() {
    local dir="$SEEDS/$1"
    mkdir -p "$dir"
    case $1 in
    url_links_fuzz) node tests/fuzz/seeds.mjs "$DATA" "$dir" ;;
    scrub_fuzz)
        # The text before the credential, "\\" and another byte, the text after; the last byte
        # chooses the credential.
        printf '> Authorization: Bearer \\\n tail\x00' >"$dir/header"
        printf '{"key":"\\\n","host":"https://app.example"}\x01' >"$dir/json"
        printf 'https://x-access-token:\\\n@github.com/o/r.git\x02' >"$dir/remote"
        printf 'GITHUB_TOKEN=\\\n HOME=/home/u\x04' >"$dir/env"
        ;;
    release_fuzz)
        printf '{"version":"1.2.3","pub_date":"2025-06-01T12:00:00Z","platforms":{"linux-x86_64":{"url":"https://x/p.tar.gz","signature":"c2ln"}}}' >"$dir/manifest"
        printf '{"version":"1.2.3","url":"https://x/p.tar.gz","signature":"c2ln","notes":null}' >"$dir/single"
        (cd "$dir" && echo package >p && minisign -G -W -p key.pub -s key.sec >/dev/null &&
            minisign -S -s key.sec -m p -x p.minisig >/dev/null && rm key.sec p)
        ;;
    targz_fuzz)
        mkdir -p "$dir.src/Corvantine/resources"
        echo shell >"$dir.src/Corvantine/corvantine-drovik"
        ln -s corvantine-drovik "$dir.src/Corvantine/link"
        tar czf "$dir/bundle.tar.gz" -C "$dir.src" Corvantine
        ;;
    asset_path_fuzz)
        printf '\x00\x05corvantine-app://localhost/dashboard/?tab=1#top' >"$dir/route"
        printf '\x05\xffcorvantine-app://localhost/donn%%C3%%A9es.json' >"$dir/encoded"
        printf '\x06\x01corvantine-app://localhost/a%%252Fb.txt%%3F' >"$dir/percent"
        ;;
    esac
}

for target in "${TARGETS[@]}"; do
    echo "==> $target"
    seed_corpus "$target"
    # Findings (crash-*, leak-*, timeout-*) are written to the build directory.
    "$BUILD/tests/fuzz/$target" -runs="$RUNS" -max_len=4096 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$BUILD/$target-" ${FUZZ_FLAGS:-} "$SEEDS/$target"
done
