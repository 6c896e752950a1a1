#!/usr/bin/env bash
# The test command's check of the fuzz harnesses: builds every harness with
# clang (fuzz/build.sh, in the shared build-fuzz folder), then fuzzes each for
# a few seconds over its seed corpus and reproducers, all side by side. It
# ends with the line "fuzz: N passed, N failed": a harness passes when it
# built and its run found nothing; a failed build counts once.
#
#   fuzz/check.sh [SECONDS]      seconds per harness, default 5
#
# A failing input is saved in build-fuzz/artifacts/NAME/, as fuzz/run.sh
# does. New inputs go to a scratch folder that is removed afterwards, so
# each check starts from the kept corpus alone and takes the same time.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_CHECK_SECONDS:-5}}
build=${FUZZ_BUILD_DIR:-build-fuzz}

names=()
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  case $name in fuzz_target | scratch_file) ;; *) names+=("$name") ;; esac
done

if ! command -v clang++ >/dev/null ||
   ! compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  echo "fuzz: clang or its libFuzzer runtime is missing (scripts/setup.sh installs clang and libclang-rt-14-dev)"
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi

start=$(date +%s)
if ! bash fuzz/build.sh "${names[@]}"; then
  echo "fuzz: the harnesses do not build with clang"
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi
echo "fuzz: built ${#names[@]} harnesses in $(( $(date +%s) - start )) s"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
pids=()
for name in "${names[@]}"; do
  mkdir -p "$scratch/$name" "$build/artifacts/$name"
  inputs=("$scratch/$name" "fuzz/corpus/$name")
  [ -d "fuzz/reproducers/$name" ] && inputs+=("fuzz/reproducers/$name")
  "$build/fuzz_$name" -max_total_time="$seconds" -timeout="${FUZZ_INPUT_SECONDS:-10}" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name/" "${inputs[@]}" >"$scratch/$name.log" 2>&1 &
  pids+=($!)
done

passed=0
failed=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    passed=$((passed + 1))
    echo "fuzz: $name ran $(grep -o 'stat::number_of_executed_units: [0-9]*' "$scratch/$name.log" | awk '{print $2}') inputs, nothing found"
  else
    failed=$((failed + 1))
    echo "fuzz: $name FAILED (the input is in $build/artifacts/$name/):"
    tail -n 60 "$scratch/$name.log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
