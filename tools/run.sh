#!/usr/bin/env bash
# The main job: installs what is missing, builds every target in Release, then
# starts Lumivex (the local server with its SQLite song databases). Until the
# main application exists it reports what it built.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup.sh"

build="${SUITE_RELEASE_BUILD_DIR:-$root/build/release}"
export CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "${SUITE_JOBS:-$(nproc)}"

app=$(find "$build" -type f -name Lumivex -perm -u+x | head -1 || true)
if [[ -n "$app" ]]; then
    exec "$app" "$@"
fi
echo "run.sh: built in $build:"
( cd "$build" && find . -path ./CMakeFiles -prune -o -path '*/CMakeFiles/*' -prune -o -type f \
    \( -name '*.a' -o -name '*.so' -o -perm -u+x \) -print | sed 's|^\./|  |' | sort )
echo "run.sh: the main application Lumivex is not built yet."
