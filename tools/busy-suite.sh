#!/usr/bin/env bash
# The whole suite (tools/test.sh) on a busy machine: each run on a fresh
# clone of COMMIT, pinned to two cores, with a new HOME and an empty compiler
# cache, while the other cores rebuild another clone in Release from clean,
# over and over. A test that passes alone but fails here depends on load.
#
#   tools/busy-suite.sh [COMMIT [RUNS]]     (defaults: HEAD, 1)
#
# Stops at the first failing run; prints each run's times and result. Every
# run's output and tree stay in the work folder (BUSY_SUITE_WORK, default a
# new folder under /tmp) for a look at ninja's log and the tests' times.
# BUSY_SUITE_CORES (default 0,1) are the suite's cores; the rest do the load.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
commit=$(git -C "$root" rev-parse --short "${1:-HEAD}")
runs=${2:-1}
cores=${BUSY_SUITE_CORES:-0,1}
work=${BUSY_SUITE_WORK:-$(mktemp -d /tmp/busy-suite.XXXXXX)}
mkdir -p "$work"

# The other cores: every online core not in the suite's list.
load_cores=$(python3 -c "
import os, sys
mine = set()
for part in sys.argv[1].split(','):
    a, _, b = part.partition('-')
    mine.update(range(int(a), int(b or a) + 1))
print(','.join(str(c) for c in sorted(os.sched_getaffinity(0) - mine)))" "$cores")
load_jobs=$(($(tr -cd , <<<"$load_cores" | wc -c) + 1))

clone() {
    git clone -q "$root" "$1"
    git -C "$1" checkout -q --detach "$commit"
}

# The load: a Release build of another clone, from clean, in a loop.
clone "$work/load"
cmake -S "$work/load" -B "$work/load/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSUITE_USE_CCACHE=OFF \
    >"$work/load.log" 2>&1
# In a session of its own, so that it stops as a whole with this script.
setsid bash -c '
    while :; do
        ninja -C "$1/build" -t clean >/dev/null
        taskset -c "$2" cmake --build "$1/build" -j "$3" || true
        echo "load: a Release build ended at $(date -u +%T)"
    done' load "$work/load" "$load_cores" "$load_jobs" >>"$work/load.log" 2>&1 &
load_pid=$!
trap 'kill -- -$load_pid 2>/dev/null || true' EXIT
echo "busy-suite: commit $commit, $runs run(s) on cores $cores; Release builds on cores $load_cores ($load_jobs jobs); work in $work"

for ((i = 1; i <= runs; i++)); do
    run="$work/run-$i"
    mkdir -p "$run/home" "$run/ccache"
    clone "$run/src"
    started=$(date +%s)
    echo "busy-suite: run $i of $runs started $(date -u +'%F %T') UTC, load $(cut -d' ' -f1-3 /proc/loadavg)"
    status=0
    env HOME="$run/home" CCACHE_DIR="$run/ccache" taskset -c "$cores" "$run/src/.ci/run" >"$run/output.log" 2>&1 || status=$?
    ended=$(date +%s)
    summary=$(grep -E '^test.sh: build' "$run/output.log" | tail -1 || true)
    tests=$(grep -E 'tests passed, [0-9]+ tests failed' "$run/output.log" | tail -1 || true)
    echo "busy-suite: run $i ended $(date -u +'%F %T') UTC, load $(cut -d' ' -f1-3 /proc/loadavg):" \
        "$((ended - started)) s in all ($(((ended - started) / 60)) min), exit $status"
    echo "  ${summary:-no summary from test.sh}"
    echo "  ${tests:-no test count}"
    if [ "$status" -ne 0 ]; then
        grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Not Run)' "$run/output.log" || true
        echo "busy-suite: run $i failed; its output: $run/output.log"
        exit "$status"
    fi
done
echo "busy-suite: $runs run(s) passed"
