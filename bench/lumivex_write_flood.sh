#!/bin/sh
# One page client floods Lumivex with parameter writes while another times
# its own write -> push round trips; prints both medians and the program's
# resident memory before, during and 10 s after the flood.
#   bench/lumivex_write_flood.sh build/release/player/app/main/Lumivex
# Lumivex runs with a private home, settings and runtime folder, no display
# and no browser shell, so it prints its address; it is ended at the end.
# Debian's python3 runs the client, as it has python3-websockets.
set -eu
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill -TERM "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run" "$work/home" "$work/config"
export LUMIVEX_RUNTIME_DIR="$work/run" HOME="$work/home" LUMIVEX_CONFIG_DIR="$work/config" XDG_CONFIG_HOME="$work/config"
unset XDG_RUNTIME_DIR DISPLAY
"$program" > "$work/out.txt" 2>&1 &
pid=$!
for _ in $(seq 1 600); do grep -q "Open http" "$work/out.txt" 2>/dev/null && break; sleep 0.1; done
address=$(grep -o 'http://127.0.0.1:[0-9]*/?c=[0-9a-f]*' "$work/out.txt" | head -1)
[ -n "$address" ] || { echo "Lumivex printed no address:"; cat "$work/out.txt"; kill -TERM $pid; exit 1; }
port=$(echo "$address" | sed 's|http://127.0.0.1:\([0-9]*\)/.*|\1|')
code=$(echo "$address" | sed 's|.*c=||')
# The session secret goes to the client on its standard input, never on a command line.
curl -s -X POST -H "X-Lumivex-Code: $code" "http://127.0.0.1:$port/session" |
    /usr/bin/python3 "$here/lumivex_write_flood.py" "$port" "$pid"
kill -TERM $pid
wait $pid || true
pid=
