#!/usr/bin/env bash
# Starts Lumivex Studio on the simulated devices of a built tree:
#   tools/studio.sh BUILD-FOLDER [studio arguments...]
# (tools/run.sh --studio builds the Release tree and runs this.)
# 1. Registers the two ASIO drivers through their own DllRegisterServer
#    (lumivex-regsvr), once per build of them and again once the control
#    panel is built (registration names it as the multi-channel driver's
#    control panel when it is there). The drivers' keys live in the
#    machine-wide registry ($LUMIVEX_SYSTEM_CONFIG_DIR, else /var/lib/lumivex;
#    $LUMIVEX_CONFIG_DIR in tests), which only the administrator may write:
#    a user who cannot write it is asked for sudo.
# 2. Starts the device daemon (lumivex-devsimd) with tools/studio-devices.txt
#    unless one already runs for this user, and stops it again afterwards.
# 3. Runs the studio in the foreground and ends with its exit status.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: tools/studio.sh BUILD-FOLDER [studio arguments...]}" && pwd)"
shift

regsvr="$build/platform/com/lumivex-regsvr"
daemon="$build/platform/devsim/lumivex-devsimd"
tool="$build/platform/devsim/lumivex-devsim"
studio="$build/studio/app/main/Lumivex Studio"
drivers=("$build/asio/ex/VarnExAudioDeviceAsio.so" "$build/asio/2ch/VARN2ch1bitAsio.so")
panel="$build/control-panel/Qo I Control Panel"
for f in "$regsvr" "$daemon" "$tool" "$studio" "${drivers[@]}"; do
    [[ -e "$f" ]] || { echo "studio: $f is missing; build the tree first" >&2; exit 1; }
done

# ---- 1. drivers
if [[ -n "${LUMIVEX_CONFIG_DIR:-}" ]]; then
    registry="$LUMIVEX_CONFIG_DIR/registry"
else
    registry="${LUMIVEX_SYSTEM_CONFIG_DIR:-/var/lib/lumivex}/registry"
fi
stamp="$build/.studio-drivers-registered"
if [[ ! -e "$stamp" || ! -e "$registry" || "$(cat "$stamp")" != "$registry" ||
      "${drivers[0]}" -nt "$stamp" || "${drivers[1]}" -nt "$stamp" || "$panel" -nt "$stamp" ]]; then
    [[ -x "$panel" ]] || echo "studio: $panel is not built: the multi-channel driver's Control Panel button opens nothing" >&2
    writable_dir="$registry"
    while [[ ! -e "$writable_dir" ]]; do writable_dir="$(dirname "$writable_dir")"; done
    if [[ -w "$writable_dir" ]]; then
        "$regsvr" "${drivers[@]}"
    else
        echo "studio: registering the ASIO drivers in $registry needs the administrator"
        sudo env ${LUMIVEX_SYSTEM_CONFIG_DIR:+LUMIVEX_SYSTEM_CONFIG_DIR="$LUMIVEX_SYSTEM_CONFIG_DIR"} "$regsvr" "${drivers[@]}"
    fi
    printf '%s' "$registry" > "$stamp"
fi

# ---- 2. the device daemon
started=""
studio_pid=""
stop_all() {
    for pid in $studio_pid $started; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    studio_pid=""
    started=""
}
trap stop_all EXIT
trap 'exit 143' TERM INT
if ! "$tool" list >/dev/null 2>&1; then
    "$daemon" --exit-with-parent --devices "$root/tools/studio-devices.txt" &
    started=$!
    for _ in $(seq 100); do
        "$tool" list >/dev/null 2>&1 && break
        kill -0 "$started" 2>/dev/null || { echo "studio: the device daemon did not start" >&2; exit 1; }
        sleep 0.1
    done
    "$tool" list >/dev/null 2>&1 || { echo "studio: the device daemon does not answer" >&2; exit 1; }
fi

# ---- 3. the studio (waited for in the background, so that a TERM ends
# it and the daemon too)
"$studio" "$@" &
studio_pid=$!
status=0
wait "$studio_pid" || status=$?
studio_pid=""
exit "$status"
