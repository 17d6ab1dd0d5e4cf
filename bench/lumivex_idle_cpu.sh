#!/bin/sh
# Lumivex's share of one core while nothing plays: after the start, after one
# play and Stop, and while paused, each over 10 s, read from /proc/PID/stat.
#   bench/lumivex_idle_cpu.sh build/release/player/app/main/Lumivex build/release/platform/registry/lumivex-reg
# Lumivex runs on the simulated audio device (set with lumivex-reg), with one
# 60 s song made by SoX.
set -eu
program=$(realpath "$1")
reg=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lumivex_bench_session.sh"
bench_prepare
"$reg" add 'HKCU\LumivexSettings3' /v AudioDriverTypeName /t REG_SZ /d Simulated /f > /dev/null
"$reg" add 'HKCU\LumivexSettings3' /v AudioDevice /t REG_SZ /d 'Simulated Output' /f > /dev/null
sox -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 60 sine 440 vol 0.3
bench_start "$program" "$work/song.wav"
bench_client "$here/lumivex_idle_cpu.py"
bench_stop
