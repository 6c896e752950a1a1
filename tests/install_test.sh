#!/usr/bin/env bash
# `cmake --install BUILD --prefix P` puts the program, its menu entry and its
# icons where the freedesktop menu finds them, and never the marker by which
# the updater recognises a packaged install directory.
#
#   tests/install_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The width and height stored in a PNG header, as "WxH".
png_size() {
  local w h
  read -r w h < <(od -An -tu4 --endian=big -j16 -N8 "$1")
  echo "${w}x${h}"
}

# A plain prefix, and one with a blank that the Exec line must quote.
for prefix in "$scratch/plain" "$scratch/with blank"; do
  cmake --install "$build" --prefix "$prefix" >/dev/null
  [ -x "$prefix/bin/tarnfeld" ] || fail "no program in $prefix/bin"
  entry="$prefix/share/applications/app.tarnfeld.tarnfeld.desktop"
  [ -f "$entry" ] || fail "no menu entry at $entry"
  case "$prefix" in
    *" "*) exec_line="Exec=\"$prefix/bin/tarnfeld\" %f" ;;
    *) exec_line="Exec=$prefix/bin/tarnfeld %f" ;;
  esac
  grep -qxF "$exec_line" "$entry" || fail "the entry does not start $prefix/bin/tarnfeld: $(grep '^Exec=' "$entry")"
  grep -qxF "Icon=app.tarnfeld.tarnfeld" "$entry" || fail "the entry names another icon"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "the entry does not validate"
  fi
  for size in 32x32 128x128 256x256; do
    icon="$prefix/share/icons/hicolor/$size/apps/app.tarnfeld.tarnfeld.png"
    [ -f "$icon" ] || fail "no $size icon"
    [ "$(png_size "$icon")" = "$size" ] || fail "the $size icon is $(png_size "$icon")"
  done
  [ -z "$(find "$prefix" -name .tarnfeld-install)" ] || fail "an install marker was installed"
done

echo "install layout ok"
