#!/usr/bin/env bash
# Builds the libFuzzer harness fuzz/NAME.cpp with clang, the address and
# undefined-behaviour sanitizers, and runs it for SECONDS seconds over its
# seed corpus (fuzz/corpus/NAME) and reproducers (fuzz/reproducers/NAME).
#
#   fuzz/run.sh NAME SECONDS [libFuzzer options...]
#
# New inputs collect in build-fuzz/corpus/NAME, and a failing input is saved
# in build-fuzz/artifacts/NAME/. Once its fault is mended, copy it into
# fuzz/reproducers/NAME/: the normal test suite replays every file there.
#
# One input may take at most FUZZ_INPUT_SECONDS (default 10) seconds; a
# slower one is saved as a timeout, like a crash (libFuzzer's own default
# of 1,200 seconds would hide an input that stalls a thumbnail for a
# minute). Several harnesses may run side by side: they share the build
# folder, and only one of them configures and builds in it at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: fuzz/run.sh NAME SECONDS [libFuzzer options...]}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
[ -f "fuzz/$name.cpp" ] || { echo "no harness fuzz/$name.cpp" >&2; exit 2; }

# clang and its libFuzzer runtime, from Debian 12's packages when missing.
if ! command -v clang++ >/dev/null || ! compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q --no-install-recommends clang libclang-rt-14-dev
fi

build=${FUZZ_BUILD_DIR:-build-fuzz}
bash fuzz/build.sh "$name"

mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
inputs=("$build/corpus/$name" "fuzz/corpus/$name")
[ -d "fuzz/reproducers/$name" ] && inputs+=("fuzz/reproducers/$name")
exec "$build/fuzz_$name" -max_total_time="$seconds" -timeout="${FUZZ_INPUT_SECONDS:-10}" -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/$name/" "$@" "${inputs[@]}"
