#!/usr/bin/env bash
# The whole suite (tools/test.sh) on a busy machine: each run on a fresh
# clone of COMMIT, pinned to two cores, with a new HOME and an empty compiler
# cache, while the other cores rebuild another clone in Release from clean,
# over and over. A test that passes alone but fails here depends on load.
#
#   tools/busy-suite.sh [COMMIT [RUNS]]     (defaults: HEAD, 1)
#
# Stops at the first failing run; prints each run's times and result. Every
# run's output, ninja's log and CTest's log and times stay in the work folder
# (BUSY_SUITE_WORK, default a new folder under /tmp); the clones and their
# build trees (gigabytes each) are removed once a run has ended.
# BUSY_SUITE_CORES (default 0,1) are the suite's cores; the rest do the load.
# Several core sets apart by spaces ("0,1 2,3 4,5") run that many suites at
# once, each on its own set, beside one another and the load: a round passes
# when every one of them does.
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
    if not part: continue
    a, _, b = part.partition('-')
    mine.update(range(int(a), int(b or a) + 1))
print(','.join(str(c) for c in sorted(os.sched_getaffinity(0) - mine)))" "${cores// /,}")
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
trap 'kill -- -$load_pid 2>/dev/null || true; wait "$load_pid" 2>/dev/null; rm -rf "$work/load"' EXIT
echo "busy-suite: commit $commit, $runs run(s) on cores $cores; Release builds on cores $load_cores ($load_jobs jobs); work in $work"

# One suite on one core set; its result is the status it ends with.
one_run() {
    local run=$1 set=$2 name=$3
    mkdir -p "$run/home" "$run/ccache"
    clone "$run/src"
    local started ended status=0 summary tests
    started=$(date +%s)
    echo "busy-suite: $name on cores $set started $(date -u +'%F %T') UTC, load $(cut -d' ' -f1-3 /proc/loadavg)"
    env HOME="$run/home" CCACHE_DIR="$run/ccache" taskset -c "$set" "$run/src/.ci/run" >"$run/output.log" 2>&1 || status=$?
    ended=$(date +%s)
    local tree="$run/src/build/test"
    cp "$tree/.ninja_log" "$run/ninja_log" 2>/dev/null || true
    cp "$tree/Testing/Temporary/LastTest.log" "$run/LastTest.log" 2>/dev/null || true
    cp "$tree/Testing/Temporary/CTestCostData.txt" "$run/ctest-times.txt" 2>/dev/null || true
    rm -rf "$run/src" "$run/ccache" "$run/home"
    summary=$(grep -E '^test.sh: build' "$run/output.log" | tail -1 || true)
    tests=$(grep -E 'tests passed, [0-9]+ tests failed' "$run/output.log" | tail -1 || true)
    echo "busy-suite: $name on cores $set ended $(date -u +'%F %T') UTC, load $(cut -d' ' -f1-3 /proc/loadavg):" \
        "$((ended - started)) s in all ($(((ended - started) / 60)) min), exit $status"
    echo "  ${summary:-no summary from test.sh}"
    echo "  ${tests:-no test count}"
    if [ "$status" -ne 0 ]; then
        grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Not Run)' "$run/output.log" || true
        echo "busy-suite: $name failed; its output: $run/output.log"
    fi
    return "$status"
}

read -r -a sets <<<"$cores"
for ((i = 1; i <= runs; i++)); do
    pids=()
    for ((k = 0; k < ${#sets[@]}; k++)); do
        if [ ${#sets[@]} -eq 1 ]; then dir="$work/run-$i" name="run $i of $runs"
        else dir="$work/run-$i-$((k + 1))" name="run $i.$((k + 1)) of $runs"; fi
        one_run "$dir" "${sets[$k]}" "$name" &
        pids+=($!)
    done
    status=0
    for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
    if [ "$status" -ne 0 ]; then
        echo "busy-suite: round $i failed"
        exit "$status"
    fi
done
echo "busy-suite: $runs round(s) of ${#sets[@]} run(s) passed"
