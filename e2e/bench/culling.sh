#!/usr/bin/env bash
# Culling in the real window with a library of 100,000 distinct photos shot
# one or two seconds apart: start to first painted thumbnails, the library
# through the bridge, a rating key to the next painted frame with the
# "未评分" filter on, and the resident memory of the application and its web
# process. Prints "name: value" lines. Not part of the test suite.
#
# PHOTOS names a shoot written by an earlier run, to be used again; KEEP names
# a folder that keeps the application's data (library, thumbnails) between
# runs, so a later run skips the import. CHINESE_NAMES=1 gives the shoot's
# folders and files Chinese names (shoot.mjs). PAGE=arrows runs the arrow
# keys' bench (arrows.mjs) on the same library instead; PAGE=reach links the
# shoot again under the names of a million photos and shows that the grid
# reaches every one of them (reach.mjs; MILLION sets the size).
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
COUNT=${COUNT:-100000}
exe=$(realpath "$BUILD_DIR/tarnfeld")

if [ -n "${KEEP:-}" ]; then
  tmp=$(realpath -m "$KEEP")
  mkdir -p "$tmp"
  [ -d "$tmp/data" ] && export SKIP_IMPORT=1
else
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnfeld-bench-XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
fi
mkdir -p "$tmp/home" "$tmp/data" "$tmp/cache" "$tmp/config" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" \
  XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime"

photos=${PHOTOS:-$tmp/photos}
if [ ! -d "$photos/day000" ] && [ ! -d "$photos/鸟类观察" ]; then
  convert -size 160x120 gradient:steelblue-white "$tmp/seed.jpg"
  exiftool -q -overwrite_original "-DateTimeOriginal=2026:05:01 06:00:00" -Model="Bench Camera" "$tmp/seed.jpg"
  node e2e/bench/shoot.mjs "$tmp/seed.jpg" "$photos" "$COUNT"
fi

timeout 3000 xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session -- node "e2e/bench/${PAGE:-culling}.mjs" "$exe" "$photos" "$COUNT"
