#!/usr/bin/env bash
# The main job: installs what is missing, builds every target in Release, then
# starts Lumivex (the local server behind its browser user interface).
#   tools/run.sh --studio [arguments]: starts Lumivex Studio instead, on the
#   simulated devices with the ASIO drivers registered (tools/studio.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup.sh"

build="${SUITE_RELEASE_BUILD_DIR:-$root/build/release}"
export CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "${SUITE_JOBS:-$(nproc)}"

if [[ "${1:-}" == "--studio" ]]; then
    shift
    exec "$root/tools/studio.sh" "$build" "$@"
fi

# Lumivex in the foreground: it starts the browser shell named by the setting
# "BrowserShellProgram", else the desktop's browser (xdg-open), with its local
# address and access token; closing the page (or Ctrl-C) quits it.
exec "$build/player/app/main/Lumivex" "$@"
