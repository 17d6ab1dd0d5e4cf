# Sourced by the Lumivex benchmark scripts (POSIX sh): runs Lumivex with a
# private home, settings and runtime folder, no display and no browser shell,
# so that it prints its address, and hands a page client its session.
#   bench_prepare                 makes $work and the private folders (ended with the script)
#   bench_start PROGRAM ARGS...   starts Lumivex and waits for its address
#   bench_fresh_start PROGRAM ARGS...
#                                 the same with empty private folders (a run
#                                 of its own: no settings or library before)
#   bench_each_run RUNS PROGRAM SCRIPT.py ARGS...
#                                 RUNS times: a fresh Lumivex with the four
#                                 songs, the page client SCRIPT.py against
#                                 it, Lumivex ended if the client left it
#                                 running
#   bench_client SCRIPT.py ARGS...
#                                 runs a page client with "$port" "$pid" ARGS...; the
#                                 session secret reaches it on its standard
#                                 input, never on a command line
#   bench_stop                    ends Lumivex
#   bench_songs                   makes four 2 s tones in $work/songs
#   bench_flood PROGRAM SCRIPT.py ARGS...
#                                 the whole run of a flood script: Lumivex
#                                 started, the script (readable to the other
#                                 user it runs as) run as its owner with
#                                 "owner" "$port" ARGS..., Lumivex ended
# Debian's python3 runs the clients, as it has python3-websockets.
bench_prepare() {
    work=$(mktemp -d)
    pid=
    trap '[ -z "$pid" ] || kill -TERM "$pid" 2>/dev/null; rm -rf "$work"' EXIT
    mkdir -m 700 "$work/run" "$work/home" "$work/config"
    export LUMIVEX_RUNTIME_DIR="$work/run" HOME="$work/home" LUMIVEX_CONFIG_DIR="$work/config" XDG_CONFIG_HOME="$work/config"
    unset XDG_RUNTIME_DIR DISPLAY
}

bench_start() {
    "$@" > "$work/out.txt" 2>&1 &
    pid=$!
    for _ in $(seq 1 600); do
        grep -q "Open http" "$work/out.txt" 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || break  # ended before it printed an address
        sleep 0.1
    done
    address=$(grep -o 'http://127.0.0.1:[0-9]*/?c=[0-9a-f]*' "$work/out.txt" | head -1)
    [ -n "$address" ] || { echo "Lumivex printed no address:"; cat "$work/out.txt"; kill -TERM "$pid" 2>/dev/null; exit 1; }
    port=$(echo "$address" | sed 's|http://127.0.0.1:\([0-9]*\)/.*|\1|')
    code=$(echo "$address" | sed 's|.*c=||')
}

bench_fresh_start() {
    rm -rf "$work/config" "$work/home" "$work/run"
    mkdir -m 700 "$work/run" "$work/home" "$work/config"
    bench_start "$@"
}

bench_each_run() {
    each_runs=$1 each_program=$2 each_script=$3
    shift 3
    for run in $(seq 1 "$each_runs"); do
        bench_fresh_start "$each_program" "$work/songs"
        echo "run $run: Lumivex $pid"
        bench_client "$each_script" "$@" || echo "the page client failed"
        if kill -0 "$pid" 2>/dev/null; then
            bench_stop
        else
            wait "$pid" 2>/dev/null || true
            pid=
        fi
    done
}

bench_client() {
    session=$(curl -sf -X POST -H "X-Lumivex-Code: $code" "http://127.0.0.1:$port/session") ||
        { echo "Lumivex gave no session for its code"; exit 1; }
    script=$1
    shift
    printf '%s' "$session" | /usr/bin/python3 "$script" "$port" "$pid" "$@"
}

bench_songs() {
    mkdir "$work/songs"
    for n in 1 2 3 4; do
        sox -n -r 44100 -c 2 -b 16 "$work/songs/tone $n.wav" synth 2 sine $((300 * n)) 2>/dev/null
    done
}

bench_stop() {
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
}

bench_flood() {
    bench_prepare
    bench_start "$1"
    chmod 755 "$work"
    cp "$2" "$work/flood.py"
    chmod 644 "$work/flood.py"
    shift 2
    LUMIVEX_PID=$pid /usr/bin/python3 "$work/flood.py" owner "$port" "$@"
    bench_stop
}
