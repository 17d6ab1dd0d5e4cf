#!/usr/bin/env bash
# The main job: installs what is missing, builds in Release only what the
# program it starts needs, then starts Lumivex (the local server behind its
# browser user interface): the program (its page is copied beside it when it
# is built) and the settings tool lumivex-reg.
#   tools/run.sh --studio [arguments]: starts Lumivex Studio instead, on the
#   simulated devices with the ASIO drivers registered (tools/studio.sh): the
#   studio, both drivers, the device daemon and its tool, lumivex-regsvr and
#   the control panel that the multi-channel driver opens.
# tools/test.sh builds every target (tests and benchmarks included).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup.sh"

build="${SUITE_RELEASE_BUILD_DIR:-$root/build/release}"
export CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release

if [[ "${1:-}" == "--studio" ]]; then
    shift
    cmake --build "$build" -j "${SUITE_JOBS:-$(nproc)}" --target LumivexStudio \
        VarnExAudioDeviceAsio VARN2ch1bitAsio lumivex-devsimd lumivex-devsim lumivex-regsvr qoi_control_panel
    exec "$root/tools/studio.sh" "$build" "$@"
fi

cmake --build "$build" -j "${SUITE_JOBS:-$(nproc)}" --target Lumivex lumivex-reg
# Lumivex in the foreground: it starts the browser shell named by the setting
# "BrowserShellProgram", else the desktop's browser (xdg-open), with its local
# address and access token; closing the page (or Ctrl-C) quits it.
exec "$build/player/app/main/Lumivex" "$@"
