#!/bin/sh
# Lumivex's share of one core while nothing plays: after the start, after one
# play and Stop, and while paused, each over 10 s, read from /proc/PID/stat.
#   bench/lumivex_idle_cpu.sh build/release/player/app/main/Lumivex build/release/platform/registry/lumivex-reg
# Lumivex runs with a private home, settings and runtime folder, no display
# and no browser shell, on the simulated audio device (set with lumivex-reg),
# with one 60 s song made by SoX; it is ended at the end. Debian's python3
# runs the page client, as it has python3-websockets.
set -eu
program=$(realpath "$1")
reg=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill -TERM "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run" "$work/home" "$work/config"
export LUMIVEX_RUNTIME_DIR="$work/run" HOME="$work/home" LUMIVEX_CONFIG_DIR="$work/config" XDG_CONFIG_HOME="$work/config"
unset XDG_RUNTIME_DIR DISPLAY
"$reg" add 'HKCU\LumivexSettings3' /v AudioDriverTypeName /t REG_SZ /d Simulated /f > /dev/null
"$reg" add 'HKCU\LumivexSettings3' /v AudioDevice /t REG_SZ /d 'Simulated Output' /f > /dev/null
sox -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 60 sine 440 vol 0.3
"$program" "$work/song.wav" > "$work/out.txt" 2>&1 &
pid=$!
for _ in $(seq 1 600); do grep -q "Open http" "$work/out.txt" 2>/dev/null && break; sleep 0.1; done
address=$(grep -o 'http://127.0.0.1:[0-9]*/?c=[0-9a-f]*' "$work/out.txt" | head -1)
[ -n "$address" ] || { echo "Lumivex printed no address:"; cat "$work/out.txt"; kill -TERM $pid; exit 1; }
port=$(echo "$address" | sed 's|http://127.0.0.1:\([0-9]*\)/.*|\1|')
code=$(echo "$address" | sed 's|.*c=||')
# The session secret goes to the client on its standard input, never on a command line.
curl -s -X POST -H "X-Lumivex-Code: $code" "http://127.0.0.1:$port/session" |
    /usr/bin/python3 "$here/lumivex_idle_cpu.py" "$port" "$pid"
kill -TERM $pid
wait $pid || true
pid=
