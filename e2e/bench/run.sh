#!/usr/bin/env bash
# The photo grid in the real window with a library of 20,000 photos: time from
# start to the first painted grid, and frame times while the whole grid is
# scrolled. Prints "name: value" lines. Not part of the test suite.
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
COUNT=${COUNT:-20000}
exe=$(realpath "$BUILD_DIR/tarnfeld")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnfeld-bench-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/cache" "$tmp/config" "$tmp/runtime" "$tmp/photos"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" \
  XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime"

# Twelve distinct pictures, each linked under many names: the library holds
# COUNT photos while the disk holds twelve.
bash e2e/make_photos.sh "$tmp/seed" >/dev/null
seeds=("$tmp"/seed/*.jpg)
for ((i = 0; i < COUNT; i++)); do
  sub=$((i / 1000))
  [ $((i % 1000)) -eq 0 ] && mkdir -p "$tmp/photos/day$sub"
  ln "${seeds[$((i % ${#seeds[@]}))]}" "$tmp/photos/day$sub/P$(printf %06d "$i").jpg"
done

timeout 2400 xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session -- node e2e/bench/grid.mjs "$exe" "$tmp/photos" "$COUNT"
