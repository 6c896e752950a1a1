#!/usr/bin/env bash
# End-to-end tests of the real window: Xvfb, a private session bus and
# WebKitWebDriver driving `tarnfeld --automation`, in a temporary home.
# Ends with the line "e2e: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
exe=$(realpath "$BUILD_DIR/tarnfeld" 2>/dev/null)

for tool in xvfb-run dbus-run-session WebKitWebDriver node; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "e2e: $tool is missing (scripts/setup.sh installs it)"
    echo "e2e: 0 passed, 1 failed"
    exit 1
  fi
done
if [ ! -x "$exe" ]; then
  echo "e2e: $BUILD_DIR/tarnfeld is not built"
  echo "e2e: 0 passed, 1 failed"
  exit 1
fi

# Screenshots of the layout checks stay here for a look after the run.
export E2E_OUT=${E2E_OUT:-$PWD/$BUILD_DIR/e2e}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnfeld-e2e-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/cache" "$tmp/config" "$tmp/runtime" "$tmp/photos"
chmod 700 "$tmp/runtime"
bash e2e/make_photos.sh "$tmp/photos"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" \
  XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime"
# Under Xvfb the web process draws with Mesa's software GL (llvmpipe), whose
# helper threads rasterize a frame while the drawing thread looks through
# that frame's texture list for the next upload. When the helpers finish
# first, they free the list under it and the web process dies in
# swrast_dri.so; WebKitWebDriver then ends the session. A loaded machine
# widens that window. With no helper threads llvmpipe rasterizes each frame
# before the drawing thread goes on, so the list is never freed while read.
export LP_NUM_THREADS=0

timeout 480 xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session -- node e2e/e2e.mjs "$exe" "$tmp/photos"
rc=$?
if [ $rc -eq 124 ]; then
  echo "e2e: timed out"
  echo "e2e: 0 passed, 1 failed"
fi
exit $rc
