#!/bin/sh
# From a fresh clone to a serving Lumivex, as a newcomer meets it: `git clone
# REPO` into a new folder, then `./tools/run.sh` there with a new empty HOME
# and compiler cache and no display, until the first HTTP answer from the
# address Lumivex prints. Each line run.sh prints is stamped with the seconds
# since the clone began, so the phases (clone, packages and configure, build,
# start to serving) are read off one run. Lumivex is ended and the folder
# removed afterwards.
# Usage: fresh_clone_to_serving.sh REPO [JOBS]   (JOBS: SUITE_JOBS, default all cores)
set -eu
REPO=${1:?usage: $0 REPO [JOBS]}
JOBS=${2:-$(nproc)}
work=$(mktemp -d)
pid=
# run.sh ends by becoming Lumivex, so the process id it writes is Lumivex's.
stop() {
    [ ! -s "$work/lumivex.pid" ] || kill -TERM "$(cat "$work/lumivex.pid")" 2>/dev/null || true
    [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
}
trap 'stop; rm -rf "$work"' EXIT
mkdir -m 700 "$work/home" "$work/run" "$work/config"
mkdir "$work/ccache"
now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(free -g | awk '/^Mem/ { print $2 }') GB; SUITE_JOBS=$JOBS"
echo "start $(date -u '+%F %H:%M:%S') UTC, load $(load)"
t0=$(now)
git clone -q "$REPO" "$work/clone"
t1=$(now)
# run.sh in the foreground of a subshell that stamps its lines; Lumivex stays
# running after it prints its address, so the stamper runs in the background.
(
    cd "$work/clone"
    export HOME="$work/home" CCACHE_DIR="$work/ccache" SUITE_JOBS="$JOBS" \
        LUMIVEX_RUNTIME_DIR="$work/run" LUMIVEX_CONFIG_DIR="$work/config" XDG_CONFIG_HOME="$work/config"
    unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR
    exec sh -c 'echo $$ > "$1"; exec ./tools/run.sh' run "$work/lumivex.pid" < /dev/null 2>&1
) | while IFS= read -r l; do printf '%s %s\n' "$(now)" "$l"; done > "$work/log" &
pid=$!
address=
while kill -0 "$pid" 2>/dev/null; do
    address=$(grep -o 'http://127.0.0.1:[0-9]*/?c=[0-9a-f]*' "$work/log" | head -1 || true)
    [ -z "$address" ] || break
    sleep 0.2
done
[ -n "$address" ] || { echo "no address printed:"; tail -30 "$work/log"; exit 1; }
port=$(echo "$address" | sed 's|http://127.0.0.1:\([0-9]*\)/.*|\1|')
# The first HTTP answer of any status from the printed port.
for _ in $(seq 1 3000); do
    curl -s -o /dev/null --max-time 5 "http://127.0.0.1:$port/" && break
    sleep 0.1
done
t2=$(now)
echo "end $(date -u '+%F %H:%M:%S') UTC, load $(load)"
# Phase stamps: the first configure line, the first build step, the address.
first() { awk -v t="$t0" -v p="$1" 'index($0, p) { printf "%.1f", $1 - t; exit }' "$work/log"; }
cfg=$(first "-- ") build=$(first "[1/") built=$(awk -v t="$t0" '/\[[0-9]+\/[0-9]+\]/ { s = $1; n = $2 } END { printf "%.1f %s", s - t, n }' "$work/log")
served=$(first "Open http")
steps=$(echo "$built" | cut -d' ' -f2 | tr -d '[]' | cut -d/ -f2)
awk -v a="$t0" -v b="$t1" -v c="$t2" -v cfg="$cfg" -v bs="$build" -v be="$(echo "$built" | cut -d' ' -f1)" -v sv="$served" -v n="$steps" 'BEGIN {
    printf "clone %.1f s; packages and configure until the first build step %.1f s (configure began at %s s);\n", b - a, bs - (b - a), cfg
    printf "build (%s steps) %.1f s; from the last build step to the printed address %.1f s, to the first answer %.1f s\n", n, be - bs, sv - be, c - a - be
    printf "in all %.1f s (%d min %d s)\n", c - a, (c - a) / 60, (c - a) % 60 }'
