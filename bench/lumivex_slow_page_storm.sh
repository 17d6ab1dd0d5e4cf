#!/bin/sh
# A page that reads slowly (RATE messages a second, default 100) and keeps
# its connection alive as browsers and Python's websockets do (a ping every
# 20 s, given up after 20 s without its pong), registered to every
# parameter, while a second client storms hostile writes to the song menu's
# and the song list's parameters for SECONDS (default 3) and leaves; the
# page reads on for READ seconds from the storm's start (default 60), and
# every 2 s pings on its own, counting the messages it read before each pong.
# Printed per run: whether the page stayed connected, the most messages and
# the longest wait before a pong. RUNS times (default 3), each against a
# fresh Lumivex with four songs.
#   bench/lumivex_slow_page_storm.sh build/release/player/app/main/Lumivex [RUNS] [SECONDS] [RATE] [READ]
set -eu
program=$(realpath "$1")
runs=${2:-3}
seconds=${3:-3}
rate=${4:-100}
read_seconds=${5:-60}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lumivex_bench_session.sh"
bench_prepare
bench_songs
bench_each_run "$runs" "$program" "$here/lumivex_slow_page_storm.py" "$seconds" "$rate" "$read_seconds"
