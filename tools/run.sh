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
echo "run.sh: built these targets in $build:"
cmake --build "$build" --target help | sed -n 's/^\([A-Za-z0-9_.-]*\): \(phony\|\).*$/\1/p' | grep -vE '^(all|clean|help|install|edit_cache|rebuild_cache|test|list_install_components|install/.*)$' | sort -u | sed 's/^/  /' || true
echo "run.sh: the main application Lumivex is not built yet."
