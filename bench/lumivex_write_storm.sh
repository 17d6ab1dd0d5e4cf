#!/bin/sh
# A storm of hostile parameter writes, RUNS times (default 20), each against
# a fresh Lumivex with a few songs in its library: one client sends every
# parameter name out-of-range, NaN, huge, wrong-kind and quoting values in
# ROUNDS rounds (default 3) while another sets MasterVolume every 50 ms and
# times its write -> push, and a slow page reads along. Each run must end
# with the page connected, Lumivex still running and
# stopping with status 0, and every library file whole (sqlite3's
# integrity_check); the script exits non-zero on the first run that is not.
# Lumivex runs with at most 8 GB of address space; each run prints its peak
# resident memory. STORM_LOGS=FOLDER keeps each run's log there.
#   bench/lumivex_write_storm.sh build/release/player/app/main/Lumivex [RUNS] [ROUNDS]
set -eu
program=$(realpath "$1")
runs=${2:-20}
rounds=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lumivex_bench_session.sh"
bench_prepare
bench_songs
failed=0
for run in $(seq 1 "$runs"); do
    # A fault that eats memory ends this run, not the machine's other work.
    bench_fresh_start prlimit --as=8000000000 "$program" "$work/songs"
    echo "run $run:"
    bench_client "$here/lumivex_write_storm.py" "$rounds" || failed=1
    if ! kill -0 "$pid" 2>/dev/null; then
        failed=1
        echo "Lumivex ended during the storm:"
    else
        grep VmHWM "/proc/$pid/status"
        kill -TERM "$pid"
    fi
    status=0
    wait "$pid" || status=$?
    pid=
    [ "$status" -eq 0 ] || { failed=1; echo "Lumivex exited with $status"; }
    for db in $(find "$work/config" -name '*.db'); do
        check=$(sqlite3 "$db" 'PRAGMA integrity_check')
        [ "$check" = ok ] || { failed=1; echo "$db: $check"; }
    done
    [ -z "${STORM_LOGS:-}" ] || cp "$work/out.txt" "$STORM_LOGS/run$run.txt"
    grep -E 'terminate|exception|failed:' "$work/out.txt" | sort | uniq -c | head -20 || true
    [ "$failed" -eq 0 ] || { tail -30 "$work/out.txt"; exit 1; }
done
echo "$runs runs: no abort, every library file whole"
