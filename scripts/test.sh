#!/usr/bin/env bash
# Sets the machine up, builds, runs every suite and ends with one line
# "N passed, N failed" summing them all.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/setup.sh || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }
if ! bash scripts/build.sh; then
  echo "build failed"; echo "0 passed, 1 failed"; exit 1
fi

passed=0
failed=0
add_counts() { passed=$((passed + $1)); failed=$((failed + $2)); }

# Back end: every GoogleTest case is one CTest test.
junit="$root/$BUILD_DIR/ctest-junit.xml"
rm -f "$junit"
(cd "$BUILD_DIR" && ctest -j"$jobs" --output-on-failure --output-junit "$junit") 
if [ -f "$junit" ]; then
  total=$(grep -c '<testcase ' "$junit" || true)
  bad=$(grep -c -E '<testcase [^>]*status="fail"' "$junit" || true)
  add_counts $((total - bad)) "$bad"
else
  add_counts 0 1
fi

# The fuzz harnesses, built with clang (which rejects some code GCC
# accepts) and run for a few seconds each over their seeds and reproducers.
if [ -f fuzz/check.sh ]; then
  out=$(bash fuzz/check.sh 2>&1); rc=$?
  echo "$out" | grep -v '^\[[0-9]*/[0-9]*\] ' | tail -n $([ $rc -eq 0 ] && echo 15 || echo 100)
  line=$(echo "$out" | grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed$' | tail -n 1)
  if [ -n "$line" ]; then
    add_counts "$(echo "$line" | awk '{print $2}')" "$(echo "$line" | awk '{print $4}')"
    [ $rc -ne 0 ] && [ "$(echo "$line" | awk '{print $4}')" = 0 ] && add_counts 0 1
  else
    add_counts 0 1
  fi
fi

# The page's pure logic.
if [ -f ui/package.json ] && grep -q '"test"' ui/package.json; then
  # A report file of this run's own: two runs on one machine must not read
  # or remove each other's.
  report_dir=$(mktemp -d)
  report="$report_dir/vitest.json"
  out=$(cd ui && npx vitest run --reporter=json --outputFile="$report" 2>&1); rc=$?
  echo "$out" | tail -n 20
  if [ -f "$report" ]; then
    p=$(node -e 'console.log(require(process.argv[1]).numPassedTests)' "$report")
    f=$(node -e 'console.log(require(process.argv[1]).numFailedTests)' "$report")
    add_counts "$p" "$f"
    [ $rc -ne 0 ] && [ "$f" = 0 ] && add_counts 0 1
  else
    add_counts 0 1
  fi
  rm -rf "$report_dir"
fi

# The real window, driven through WebKitWebDriver.
if [ -x e2e/run.sh ]; then
  out=$(BUILD_DIR="$BUILD_DIR" e2e/run.sh 2>&1); rc=$?
  # A failed run ends with what became of the application: show all of it.
  echo "$out" | tail -n $([ $rc -eq 0 ] && echo 30 || echo 100)
  line=$(echo "$out" | grep -E '^e2e: [0-9]+ passed, [0-9]+ failed$' | tail -n 1)
  if [ -n "$line" ]; then
    add_counts "$(echo "$line" | awk '{print $2}')" "$(echo "$line" | awk '{print $4}')"
  else
    add_counts 0 1
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
