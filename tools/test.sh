#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds every target with
# warnings, AddressSanitizer and UndefinedBehaviorSanitizer, then runs CTest
# under a virtual X display. Any failing test or sanitizer report fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup.sh"

build="${SUITE_TEST_BUILD_DIR:-$root/build/test}"
jobs="${SUITE_JOBS:-$(nproc)}"
export CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

start=$(date +%s)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=ON
cmake --build "$build" -j "$jobs"
built=$(date +%s)

cd "$build"
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --output-on-failure -j "$jobs" --timeout 600 "$@" || status=$?
done_at=$(date +%s)
echo "test.sh: build $((built - start)) s, tests $((done_at - built)) s, exit $status"
exit $status
