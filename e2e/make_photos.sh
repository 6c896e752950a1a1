#!/usr/bin/env bash
# Writes a few small camera-like JPEGs into the folder given, for the window
# tests that cull photos: distinct pictures, each with a capture time; the
# last two are a burst.
set -euo pipefail
dir=$1
mkdir -p "$dir"
colours=(firebrick seagreen steelblue goldenrod orchid slategray)
for i in "${!colours[@]}"; do
  n=$((i + 1))
  convert -size 480x320 "gradient:${colours[$i]}-white" "$dir/IMG_$n.jpg"
done
if command -v exiftool >/dev/null 2>&1; then
  for i in "${!colours[@]}"; do
    n=$((i + 1))
    exiftool -q -overwrite_original "-DateTimeOriginal=2026:05:01 10:0$n:00" -Model="E2E Camera" "$dir/IMG_$n.jpg"
  done
  # The last frame follows the fifth within a second: the two form a burst.
  exiftool -q -overwrite_original "-DateTimeOriginal=2026:05:01 10:05:01" "$dir/IMG_6.jpg"
fi
