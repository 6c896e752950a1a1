#!/usr/bin/env bash
# The program WebKitWebDriver starts in place of tarnfeld: it runs the real
# application and writes down how it ended, so that a window test that loses
# the application can say whether it crashed, was killed or quit by itself.
#   E2E_APP      the application to run (its arguments follow as given)
#   E2E_APP_DIR  where the exit record, core files and backtraces go
# WebKitWebDriver ends a session by killing the program it started: the
# application then goes too (parent-death signal), as it would unwrapped.
set -u
dir=${E2E_APP_DIR:?}
app=$(realpath "${E2E_APP:?}")
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
# A crash leaves a core file here (when the system writes core files into
# the crashing program's folder) for the backtrace below.
ulimit -c unlimited 2>/dev/null || true
cd "$dir" || exit 1
started=$(date +%s)
setpriv --pdeathsig KILL -- "$app" "$@" &
pid=$!
echo "$pid" >"$dir/app.pid"
echo "e2e-app: $(date +%T) tarnfeld started (pid $pid)" >&2
# A signal that ends this script is passed on, so the application is never
# left running on its own.
for sig in TERM INT HUP; do
  trap "echo \"e2e-app: \$(date +%T) launch.sh got SIG$sig and passes it on\" >&2; kill -$sig $pid 2>/dev/null" $sig
done
while :; do
  wait "$pid"
  rc=$?
  kill -0 "$pid" 2>/dev/null || break
done
lasted=$(($(date +%s) - started))
if [ "$rc" -gt 128 ]; then
  how="was killed by signal $((rc - 128)) (SIG$(kill -l $((rc - 128)) 2>/dev/null || echo '?'))"
else
  how="exited with status $rc"
fi
echo "e2e-app: $(date +%T) tarnfeld (pid $pid) $how after ${lasted} s" | tee "$dir/app-exit.txt" >&2
# What a crash left (the application's core or one of WebKit's processes')
# becomes a backtrace.
bash "$here/backtraces.sh" "$dir" "$app" >&2
exit "$rc"
