#!/usr/bin/env bash
# Builds libFuzzer harnesses with clang into the shared fuzz build folder
# (build-fuzz, or $FUZZ_BUILD_DIR), with the address and undefined-behaviour
# sanitizers. Only the harnesses and what they link are built: no tests,
# benchmarks or page.
#
#   fuzz/build.sh NAME...    builds fuzz_NAME for each NAME
#   fuzz/build.sh            builds every harness of fuzz/
#
# Several callers may share the folder: only one of them configures and
# builds in it at a time. clang and libclang-rt-14-dev must be installed
# (scripts/setup.sh installs them; fuzz/run.sh does when they are missing).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then
  # Every fuzz/*.cpp but the two shared sources is a harness, as in CMakeLists.txt.
  for src in fuzz/*.cpp; do
    name=$(basename "$src" .cpp)
    case $name in fuzz_target | scratch_file) ;; *) set -- "$@" "$name" ;; esac
  done
fi
targets=()
for name in "$@"; do
  [ -f "fuzz/$name.cpp" ] || { echo "no harness fuzz/$name.cpp" >&2; exit 2; }
  targets+=("fuzz_$name")
done

build=${FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$build"
(
  flock 9
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNFELD_FUZZ=ON \
    -DTARNFELD_BUILD_TESTS=OFF -DTARNFELD_BUILD_BENCH=OFF -DTARNFELD_BUILD_UI=OFF >/dev/null
  cmake --build "$build" --target "${targets[@]}"
) 9>"$build/.build-lock"
