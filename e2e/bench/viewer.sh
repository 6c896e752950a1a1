#!/usr/bin/env bash
# The photo viewer in the real window with its previews cached: the time from
# Enter to the 1600 px preview painted in the viewer, and from the right arrow
# to the next photo's preview painted. Prints "name: value" lines, ending with
# "ratio:" (the slower of the two medians over the 100 ms target). Not part of
# the test suite.
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
COUNT=${COUNT:-40}
exe=$(realpath "$BUILD_DIR/tarnfeld")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnfeld-bench-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/cache" "$tmp/config" "$tmp/runtime" "$tmp/photos" "$tmp/seed"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" \
  XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime"

# Four 24-megapixel pictures, each linked under many names: every name is a
# photo of its own with a preview of its own.
colours=(steelblue seagreen goldenrod orchid)
for i in "${!colours[@]}"; do
  convert -size 6000x4000 "gradient:${colours[$i]}-white" -fill none -stroke black -strokewidth 6 \
    -draw "circle 3000,2000 3000,700" -draw "line 0,0 6000,4000" -quality 92 "$tmp/seed/S$i.jpg"
done
seeds=("$tmp"/seed/*.jpg)
for ((i = 0; i < COUNT; i++)); do
  ln "${seeds[$((i % ${#seeds[@]}))]}" "$tmp/photos/V$(printf %03d "$i").jpg"
done

timeout 900 xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session -- node e2e/bench/viewer.mjs "$exe" "$tmp/photos" "$COUNT"
