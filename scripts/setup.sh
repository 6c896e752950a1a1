#!/usr/bin/env bash
# Installs, idempotently, everything the build, the tests and the program need
# on Debian 12, then the page's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  cmake ninja-build pkg-config g++ ccache
  libsqlite3-dev nlohmann-json3-dev libsimdjson-dev libexiv2-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev libwebp-dev libtiff-dev libstb-dev
  libraw-dev libtbb-dev libicu-dev libfreetype-dev libcurl4-openssl-dev libsodium-dev
  libarchive-dev libbrotli-dev zlib1g-dev libsecret-1-dev libwebkit2gtk-4.1-dev libexpat1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libblkid-dev
  # the fuzz harnesses, which the tests build with clang (fuzz/check.sh)
  clang libclang-rt-14-dev
  # run
  fonts-noto-cjk fonts-wqy-microhei
  # tests and benchmarks
  xvfb xauth webkit2gtk-driver dbus dbus-x11 gnome-keyring libimage-exiftool-perl
  libvips-tools imagemagick exiv2 sqlite3 brotli desktop-file-utils
  # real volumes in tests: ext4 disks and exFAT cards through FUSE on loop devices
  e2fsprogs exfat-fuse exfatprogs fuse3 dosfstools
  # signing update packages (scripts/package.sh) and checking their format in tests
  minisign
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from another repository whose nodejs package already holds npm.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -f ui/package-lock.json ]; then
  if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
