#!/usr/bin/env bash
# Builds the self-contained install directory of Tarnfeld, the signed update
# package made from it, and the release manifest that announces it.
#
#   scripts/package.sh --key SECRET_KEY [--url-base URL] [--notes TEXT]
#                      [--out DIR] [--endpoint URL] [--binary FILE]
#
# --key       minisign secret key file that signs the package (kept outside
#             the repository; minisign asks for its password if it has one)
# --url-base  address under which the package will be published
# --notes     release notes shown to the user
# --out       output folder (default dist/)
# --endpoint  release manifest address baked into the program
# --binary    an already built program to package instead of building one
#
# Output in DIR: tarnfeld/ (the install directory), the package
# tarnfeld-VERSION-linux-x86_64.tar.gz with its .minisig, linux-x86_64.json
# (the manifest to publish at the endpoint) and the public key file.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

key="" url_base="https://releases.zepri.cn/releases/tarnfeld" notes="" out="dist" endpoint="" binary=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=$2; shift 2 ;;
    --url-base) url_base=${2%/}; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --endpoint) endpoint=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$key" ] || { echo "package.sh: --key SECRET_KEY is required" >&2; exit 2; }
[ -f "$key" ] || { echo "package.sh: no key file $key" >&2; exit 2; }
command -v minisign >/dev/null || { echo "package.sh: minisign is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
key=$(realpath "$key")
[ -z "$binary" ] || binary=$(realpath "$binary")
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$repo"

version=$(sed -n 's/^project(tarnfeld VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
target=linux-x86_64
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The public key that belongs to the signing key goes into the program, so
# that it accepts exactly the packages this key signs.
minisign -R -s "$key" -p "$work/public.key" >/dev/null
cp "$work/public.key" "$out/tarnfeld-update.pub"
pubkey=$(base64 -w0 "$work/public.key")

if [ -z "$binary" ]; then
  args=(-DTARNFELD_BUILD_TESTS=OFF -DTARNFELD_BUILD_BENCH=OFF "-DTARNFELD_UPDATE_PUBKEY=$pubkey")
  [ -n "$endpoint" ] && args+=("-DTARNFELD_UPDATE_ENDPOINT=$endpoint")
  BUILD_DIR=${BUILD_DIR:-build-release} BUILD_TYPE=Release bash scripts/build.sh "${args[@]}"
  binary=${BUILD_DIR:-build-release}/tarnfeld
fi

# The install directory: the program, the marker by which the updater knows
# a packaged install, and the desktop entry and icons when there are any.
install="$out/tarnfeld"
rm -rf "$install"
mkdir -p "$install"
install -m 0755 "$binary" "$install/tarnfeld"
printf '%s\n' "$version" > "$install/.tarnfeld-install"
if [ -d config ]; then
  find config -maxdepth 2 \( -name '*.desktop' -o -name '*.png' -o -name '*.svg' \) -exec cp {} "$install/" \;
fi

package="tarnfeld-$version-$target.tar.gz"
tar -C "$install" --owner=0 --group=0 --numeric-owner -czf "$out/$package" .
rm -f "$out/$package.minisig"
minisign -S -s "$key" -m "$out/$package" -x "$out/$package.minisig" \
  -t "timestamp:$(date +%s) file:$package version:$version" >/dev/null
minisign -V -q -p "$work/public.key" -m "$out/$package" -x "$out/$package.minisig"

json_escape() { printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' | awk 'BEGIN{ORS=""} NR>1{print "\\n"} {print}'; }
printf '{"version":"%s","notes":"%s","pub_date":"%s","platforms":{"%s":{"url":"%s","signature":"%s"}}}\n' \
  "$version" "$(json_escape "$notes")" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$target" "$url_base/$package" \
  "$(base64 -w0 "$out/$package.minisig")" > "$out/$target.json"
echo "package.sh: $out/$package, $out/$target.json (version $version)"
