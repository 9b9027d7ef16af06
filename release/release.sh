#!/usr/bin/env bash
# Cuts a release: what the release service serves for one version.
#
#   release/release.sh VERSION --key SECRET_KEY_FILE [--build DIR] [--out DIR] [--url BASE]
#                      [--notes TEXT] [--exit-at-start]
#
# Builds the shell reporting VERSION (in DIR, default build-release, configured for a release
# when new; a deployment configures its origins and release public key there with -D), lays
# out the bundle (release/bundle.sh) and writes to OUT (default release-out/VERSION):
#   Corvantine-VERSION-linux-x86_64.tar.gz           the bundle, gzip'd tar
#   Corvantine-VERSION-linux-x86_64.tar.gz.minisig   its minisign signature; the trusted comment
#                                                    names the version
#   manifest.json                                    what the shell's release check reads:
#                                                    version, notes, pub_date, platforms
#   latest.json                                      what the console's update check reads from
#                                                    the remote service: commit, version,
#                                                    download_url
# The package is signed with the secret key given (nothing secret lives in the repository) and
# checked against the public key built into the shell, so a release that could not update
# itself later is never written. BASE is where the package will be served (default: the
# build's default remote origin followed by /download/desktop).
# --exit-at-start builds a shell that exits as soon as it starts: for testing rollback only.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=${JOBS:-$(nproc)}

die() {
    echo "release: $*" >&2
    exit 1
}

VERSION=${1:-}
[ $# -gt 0 ] && shift
SEMVER='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'
[[ $VERSION =~ $SEMVER ]] || die "bad_version: \"$VERSION\" is not a semantic version (usage: release VERSION --key FILE)"

KEY="" BUILD=$ROOT/build-release OUT="" URL="" NOTES="" EXIT_AT_START=OFF
while [ $# -gt 0 ]; do
    case $1 in
    --key) KEY=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --url) URL=$2; shift 2 ;;
    --notes) NOTES=$2; shift 2 ;;
    --exit-at-start) EXIT_AT_START=ON; shift ;;
    *) die "unknown_option: $1" ;;
    esac
done
[ -n "$KEY" ] || die "no_key: give the minisign secret key with --key FILE"
[ -f "$KEY" ] || die "no_key: $KEY does not exist"
BUILD=$(realpath -m "$BUILD")
OUT=$(realpath -m "${OUT:-$ROOT/release-out/$VERSION}")

if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCV_BUILD_TESTS=OFF >/dev/null
fi
cmake -S "$ROOT" -B "$BUILD" -DCV_VERSION="$VERSION" -DCV_TEST_EXIT_AT_START="$EXIT_AT_START" >/dev/null
ninja -C "$BUILD" -j "$JOBS" corvantine-drovik corvantine-update-watchdog | { grep -v '^\[' || true; }

cache_value() {
    sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"
}
PUBLIC_KEY=$(cache_value CV_RELEASE_PUBLIC_KEY)
[ -n "$PUBLIC_KEY" ] || die "no_release_key: the shell in $BUILD has no release public key, so this release could never update itself; configure it with -DCV_RELEASE_PUBLIC_KEY"
URL=${URL:-$(cache_value CV_DEFAULT_REMOTE_ORIGIN)/download/desktop}

STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
"$ROOT/release/bundle.sh" "$BUILD" "$STAGE" >/dev/null

mkdir -p "$OUT"
NAME=Corvantine-$VERSION-linux-x86_64.tar.gz
PACKAGE=$OUT/$NAME
# The same tree always gives the same bytes: sorted, no owners, fixed times, no gzip stamp.
tar -C "$STAGE" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 --hard-dereference \
    -cf - Corvantine | gzip -n -9 >"$PACKAGE"
rm -f "$PACKAGE.minisig"
minisign -S -s "$KEY" -m "$PACKAGE" -x "$PACKAGE.minisig" -t "corvantine $VERSION linux-x86_64" >/dev/null
base64 -d <<<"$PUBLIC_KEY" >"$STAGE/release.pub"
minisign -V -q -p "$STAGE/release.pub" -m "$PACKAGE" -x "$PACKAGE.minisig" >/dev/null ||
    die "release_key_mismatch: $KEY is not the key the shell in $BUILD trusts"

node --input-type=module - "$VERSION" "$NOTES" "$URL/$NAME" "$PACKAGE.minisig" "$OUT" \
    "$STAGE/Corvantine/resources/drovik/BUILD.json" <<'JS'
import { readFileSync, writeFileSync } from 'node:fs';
const [version, notes, url, sigFile, out, stamp] = process.argv.slice(2);
const { commit } = JSON.parse(readFileSync(stamp, 'utf8'));
const entry = { url, signature: readFileSync(sigFile).toString('base64') };
const manifest = {
  version,
  ...(notes ? { notes } : {}),
  pub_date: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
  platforms: { 'linux-x86_64-app': entry, 'linux-x86_64': entry },
};
writeFileSync(`${out}/manifest.json`, JSON.stringify(manifest, null, 2) + '\n');
writeFileSync(`${out}/latest.json`, JSON.stringify({ commit, version, download_url: url }, null, 2) + '\n');
JS
echo "$OUT"
