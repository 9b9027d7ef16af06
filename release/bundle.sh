#!/usr/bin/env bash
# Lays out the application bundle from a build folder:
#
#   release/bundle.sh BUILD_DIR OUT_DIR
#
# writes OUT_DIR/Corvantine/ with
#   corvantine-drovik, corvantine-update-watchdog   stripped
#   ollama                                           when binaries/ollama exists
#   resources/drovik/                                the console, its production dependencies,
#                                                    BUILD.json {"commit","version"}
#   resources/icons/                                 32x32.png 128x128.png 128x128@2x.png icon.png icon.svg
#   corvantine.desktop                               the desktop entry (the installer sets Exec)
#
# and checks that every entry is one the update's unpacker accepts: regular files, folders and
# relative links that stay inside the bundle, nothing else.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath "$1")
OUT=$(realpath -m "$2")
BUNDLE=$OUT/Corvantine

die() {
    echo "release: $*" >&2
    exit 1
}

cache_value() {
    sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"
}

[ -f "$BUILD/CMakeCache.txt" ] || die "not_a_build: $BUILD has no CMakeCache.txt"
for exe in corvantine-drovik corvantine-update-watchdog; do
    [ -x "$BUILD/$exe" ] || die "not_built: $BUILD/$exe is missing"
done
VERSION=$(cache_value CV_VERSION)
COMMIT=$(git -C "$ROOT" rev-parse HEAD)

rm -rf "$BUNDLE"
mkdir -p "$BUNDLE/resources/drovik/cli" "$BUNDLE/resources/icons"
for exe in corvantine-drovik corvantine-update-watchdog; do
    strip -o "$BUNDLE/$exe" "$BUILD/$exe"
done
if [ -x "$ROOT/binaries/ollama" ]; then
    cp "$ROOT/binaries/ollama" "$BUNDLE/ollama"
fi

# The console: its program and, when it has any, its production dependencies.
CONSOLE=$BUNDLE/resources/drovik
cp -R "$ROOT/cli/drovik.mjs" "$ROOT/cli/lib" "$ROOT/cli/packs" "$ROOT/cli/package.json" "$CONSOLE/cli/"
if [ -f "$ROOT/cli/package-lock.json" ]; then
    # The set-up installed the console's packages; the bundle takes the production ones from
    # there, without the network.
    [ -d "$ROOT/cli/node_modules" ] || die "not_set_up: cli/node_modules is missing; run ./dev build first"
    cp "$ROOT/cli/package-lock.json" "$CONSOLE/cli/"
    cp -R "$ROOT/cli/node_modules" "$CONSOLE/cli/"
    rm -f "$CONSOLE/cli/node_modules/.cv-lock-stamp"
    (cd "$CONSOLE/cli" && npm prune --omit=dev --offline --no-audit --no-fund --loglevel=error)
    # Command shims are links the console never runs.
    rm -rf "$CONSOLE/cli/node_modules/.bin"
fi
# The console picks models from the front end's own ladder, never a copy of its own.
CATALOG=$(cache_value CV_SPA_DIST)/desktop/model-catalog.json
[ -f "$CATALOG" ] || die "not_built: $CATALOG is missing"
mkdir -p "$CONSOLE/spa-dist/desktop"
cp "$CATALOG" "$CONSOLE/spa-dist/desktop/"
printf '{"commit":"%s","version":"%s"}\n' "$COMMIT" "$VERSION" >"$CONSOLE/BUILD.json"

ICONS=$BUNDLE/resources/icons
cp "$ROOT/release/corvantine.svg" "$ICONS/icon.svg"
for size in 32:32x32 128:128x128 256:128x128@2x 512:icon; do
    convert -background none -density 400 "$ROOT/release/corvantine.svg" -resize "${size%%:*}x${size%%:*}" \
        -strip "PNG32:$ICONS/${size#*:}.png"
done

sed "s|@EXEC@|corvantine-drovik|" "$ROOT/links/corvantine.desktop.in" >"$BUNDLE/corvantine.desktop"

# Every entry as the unpacker will see it.
while IFS= read -r -d '' entry; do
    if [ -L "$entry" ]; then
        target=$(readlink "$entry")
        [[ $target != /* ]] || die "bundle_link_absolute: ${entry#"$OUT"/} -> $target"
        resolved=$(realpath -m "$(dirname "$entry")/$target")
        [[ $resolved == "$BUNDLE"/* ]] || die "bundle_link_escapes: ${entry#"$OUT"/} -> $target"
    elif [ ! -f "$entry" ] && [ ! -d "$entry" ]; then
        die "bundle_special_file: ${entry#"$OUT"/}"
    fi
done < <(find "$BUNDLE" -print0)
echo "$BUNDLE"
