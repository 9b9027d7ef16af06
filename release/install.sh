#!/usr/bin/env bash
# Installs the application for this user, or removes it again.
#
#   release/install.sh install [--build DIR]   (default: the build folder "build")
#   release/install.sh uninstall
#
# Install lays out the bundle from the build (release/bundle.sh), puts it at
# ~/Applications/Corvantine, adds its desktop entry (the desktop's menu) and icons under
# $XDG_DATA_HOME, and makes it the handler of corvantine: links. Every path it creates is
# listed in ~/Applications/Corvantine.installed, with the link handler it replaced, so that
# uninstall removes exactly those, what updates left beside the bundle, and puts the handler
# back. Data the application keeps in the home folder stays.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

die() {
    echo "install: $*" >&2
    exit 1
}

APPS=$HOME/Applications
DEST=$APPS/Corvantine
LIST=$DEST.installed
DATA=${XDG_DATA_HOME:-$HOME/.local/share}
SCHEME=x-scheme-handler/corvantine

# Creates the folders of $1 that do not exist, noting each in the list, outermost first.
make_dirs() {
    local missing=() d=$1
    while [ ! -d "$d" ]; do
        missing=("$d" "${missing[@]}")
        d=$(dirname "$d")
    done
    for d in "${missing[@]}"; do
        mkdir "$d"
        echo "dir $d" >>"$PENDING"
    done
}

# Copies $1 to $2, noting the file.
put() {
    make_dirs "$(dirname "$2")"
    cp "$1" "$2"
    echo "file $2" >>"$PENDING"
}

do_install() {
    local build=$ROOT/build
    while [ $# -gt 0 ]; do
        case $1 in
        --build) build=$2; shift 2 ;;
        *) die "unknown_option: $1" ;;
        esac
    done
    [ ! -e "$LIST" ] || do_uninstall
    [ ! -e "$DEST" ] || die "already_there: $DEST exists and was not installed by this command"
    local id
    id=$(sed -n 's/^CV_BUNDLE_ID:[A-Z]*=//p' "$build/CMakeCache.txt")
    [ -n "$id" ] || die "not_a_build: $build has no bundle identifier"
    ninja -C "$build" corvantine-drovik corvantine-update-watchdog >/dev/null

    PENDING=$(mktemp)
    make_dirs "$APPS"
    local stage
    stage=$(mktemp -d "$APPS/.Corvantine-install-XXXXXX")
    "$ROOT/release/bundle.sh" "$build" "$stage" >/dev/null
    mv "$stage/Corvantine" "$DEST"
    rmdir "$stage"
    echo "tree $DEST" >>"$PENDING"
    # What updates keep beside the bundle belongs to the installation too.
    echo "tree $DEST.previous" >>"$PENDING"
    echo "file $DEST.update.json" >>"$PENDING"

    local entry=$DATA/applications/$id.desktop
    make_dirs "$(dirname "$entry")"
    sed "s|^Exec=.*|Exec=\"$DEST/corvantine-drovik\" %u|" "$DEST/corvantine.desktop" >"$entry"
    echo "file $entry" >>"$PENDING"
    local icons=$DATA/icons/hicolor
    put "$DEST/resources/icons/32x32.png" "$icons/32x32/apps/corvantine.png"
    put "$DEST/resources/icons/128x128.png" "$icons/128x128/apps/corvantine.png"
    put "$DEST/resources/icons/128x128@2x.png" "$icons/256x256/apps/corvantine.png"
    put "$DEST/resources/icons/icon.svg" "$icons/scalable/apps/corvantine.svg"

    # The handler this replaces comes back on uninstall.
    echo "handler $(xdg-mime query default "$SCHEME" 2>/dev/null || true)" >>"$PENDING"
    [ -e "${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list" ] ||
        echo "file ${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list" >>"$PENDING"
    [ -e "$DATA/applications/mimeinfo.cache" ] || echo "file $DATA/applications/mimeinfo.cache" >>"$PENDING"
    mv "$PENDING" "$LIST"
    update-desktop-database "$DATA/applications"
    xdg-mime default "$id.desktop" "$SCHEME"
    echo "installed $DEST"
}

do_uninstall() {
    [ -f "$LIST" ] || die "not_installed: $LIST is missing"
    local kind path handler="" dirs=() entry=""
    while read -r kind path; do
        case $kind in
        tree) rm -rf "$path" ;;
        file)
            [[ $path == */applications/*.desktop ]] && entry=$(basename "$path")
            rm -f "$path"
            ;;
        dir) dirs=("$path" "${dirs[@]}") ;;
        handler) handler=$path ;;
        esac
    done <"$LIST"
    local mimeapps=${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list
    if [ -n "$handler" ] && [ "$handler" != "$entry" ]; then
        xdg-mime default "$handler" "$SCHEME"
    elif [ -f "$mimeapps" ] && [ -n "$entry" ]; then
        sed -i "\|^$SCHEME=$entry;\?\$|d" "$mimeapps"
    fi
    if [ -d "$DATA/applications" ] && [ -f "$DATA/applications/mimeinfo.cache" ]; then
        update-desktop-database "$DATA/applications"
    fi
    rm -f "$LIST"
    # Only the folders install made, innermost first, and only when nothing else is in them.
    for d in "${dirs[@]}"; do
        rmdir "$d" 2>/dev/null || true
    done
    echo "removed $DEST"
}

case "${1:-}" in
install) shift; do_install "$@" ;;
uninstall) do_uninstall ;;
*) die "usage: release/install.sh install [--build DIR] | uninstall" ;;
esac
