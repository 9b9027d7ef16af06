#!/usr/bin/env bash
# Self-update end to end. The release check talks only to the built-in origins and trusts only
# the built-in key, so this test has a build of its own: the shell built with a test release
# key, the fake release service's origin on a fixed loopback port, and the test CA as its trust
# store. The key pair and the CA are made once and kept in that build folder, so a second run
# only rebuilds what changed.
#
#   tests/e2e/update/run.sh [build folder] [-- node arguments]
#
# The build folder defaults to build-e2e-update; the node arguments (run from tests/e2e) default
# to the tests of this folder. tests/bench/update-install-bench.mjs runs this way too.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
BUILD=$ROOT/build-e2e-update
if [ $# -gt 0 ] && [ "$1" != -- ]; then
    BUILD=$1
    shift
fi
BUILD=$(realpath -m "$BUILD")
[ "${1:-}" != -- ] || shift
[ $# -gt 0 ] || set -- --test --test-concurrency=1 --test-timeout=900000 update/
FIXTURES=$BUILD/fixtures
PORT=47613
JOBS=${JOBS:-$(nproc)}

mkdir -p "$FIXTURES"
cd "$FIXTURES"
for key in release other; do
    if [ ! -f $key.pub ] || [ ! -f $key.key ]; then
        minisign -G -W -f -p $key.pub -s $key.key >/dev/null
    fi
done
# A CA valid long enough to be reused, and a server certificate for the loopback origins.
if [ ! -f ca.pem ] || ! openssl x509 -checkend 86400 -noout -in ca.pem >/dev/null; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
        -out ca.pem -days 365 -subj '/CN=Corvantine update test CA' \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key \
        -out server.csr -subj /CN=127.0.0.1 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
        -days 365 -extfile server.ext 2>/dev/null
fi

cd "$ROOT"
# Re-running cmake with the same values rewrites nothing, so nothing recompiles. The version
# installed first is the project's own; the test's releases are cut by the release builder in a
# build folder of their own, with the same settings, which it sets to each release's version.
SETTINGS=(-G Ninja -DCV_BUILD_TESTS=OFF
    -DCV_RELEASE_PUBLIC_KEY="$(base64 -w0 "$FIXTURES/release.pub")"
    -DCV_DEFAULT_REMOTE_ORIGIN="https://127.0.0.1:$PORT"
    -DCV_ALTERNATE_REMOTE_ORIGIN="https://localhost:$PORT"
    -DCV_RELEASE_CA_BUNDLE="$FIXTURES/ca.pem")
cmake -S . -B "$BUILD" "${SETTINGS[@]}" -DCV_TEST_EXIT_AT_START=OFF \
    -DCV_VERSION="$(sed -n 's/^project(.* VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)" >/dev/null
ninja -C "$BUILD" -j "$JOBS" corvantine-drovik corvantine-update-watchdog | { grep -v '^\[' || true; }
# Beside the first build, at the same depth, so that the compiler cache serves both.
cmake -S . -B "$BUILD-release" "${SETTINGS[@]}" >/dev/null
# The releases the tests serve, cut afresh in every run by the release builder with the test key:
# 0.4.0, and 0.5.0 whose shell exits as soon as it starts.
rm -rf "$BUILD/releases"
cut_release() {
    ./dev release "$1" --build "$BUILD-release" --key "$FIXTURES/release.key" \
        --out "$BUILD/releases/$1" --url "https://127.0.0.1:$PORT/download/$1" \
        --notes "Corvantine $1" "${@:2}" >/dev/null
}
cut_release 0.4.0
cut_release 0.5.0 --exit-at-start

cd "$ROOT/tests/e2e"
CV_UPDATE_BUILD=$BUILD CV_UPDATE_PORT=$PORT \
    xvfb-run -a -s '-screen 0 1600x1000x24' dbus-run-session -- \
    node "$@"
