#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds every target with
# warnings, AddressSanitizer and UndefinedBehaviorSanitizer, then runs CTest
# under a virtual X display; then builds the threaded tests with
# ThreadSanitizer and runs them several times. Any failing test, sanitizer
# report or warning printed by the build fails the run.
#   tools/test.sh --release [CTest arguments]: the same suite from the
#   Release tree (build/release, the one tools/run.sh builds): every target
#   built optimised without sanitizers, then CTest. A test that waits for a
#   time instead of for what the program does fails there, where the
#   programs are many times faster than under the sanitizers.
# Other arguments go to CTest (-R REGEX runs some tests only).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup.sh"

release=0
if [ "${1:-}" = --release ]; then
    release=1
    shift
fi
build="${SUITE_TEST_BUILD_DIR:-$root/build/test}"
[ "$release" = 0 ] || build="${SUITE_RELEASE_BUILD_DIR:-$root/build/release}"
jobs="${SUITE_JOBS:-$(nproc)}"
export CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Runs a configure or build command, showing its output, and fails when that
# output holds a warning. Our own code already builds with -Werror; this also
# catches what it cannot: JUCE's sources, the links and CMake itself. (ccache
# replays a cached compile's warnings, so a warm cache hides none.)
without_warnings() {
    local log rc=0
    log=$(mktemp)
    "$@" 2>&1 | tee "$log" || rc=$?
    if [ "$rc" -ne 0 ]; then
        rm -f "$log"
        return "$rc"
    fi
    if grep -E -q 'warning:|CMake Warning' "$log"; then
        echo "test.sh: warnings while running: $*"
        grep -E 'warning:|CMake Warning' "$log"
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}

# The compiler cache pays only when a whole tree is rebuilt from results it
# holds; these build folders are kept, and Ninja rebuilds in them only what
# changed. A compile that misses the cache costs more (ccache runs the
# preprocessor over the JUCE headers, then compresses and stores the object:
# a quarter more time on sample batches, 7 % of a whole build's step time),
# which is what every compile of a clean clone does: the trees here compile
# without it unless SUITE_USE_CCACHE=ON asks for it.
ccache_option="-DSUITE_USE_CCACHE=${SUITE_USE_CCACHE:-OFF}"
# The Release tree is tools/run.sh's too, configured there with the project's
# default: the same choice here, so that neither rebuilds it all for the
# other's compiler launcher.
[ "$release" = 0 ] || ccache_option="-DSUITE_USE_CCACHE=${SUITE_USE_CCACHE:-ON}"

# The threaded tests again under ThreadSanitizer, after the suite (below).
# SUITE_TSAN_STEP=1 runs that step, 0 skips it; by default it runs on
# machines with 4 cores or more: on 2 cores the second instrumented build of
# JUCE and the threaded tests would double the run.
tsan_step="${SUITE_TSAN_STEP:-auto}"
[ "$release" = 0 ] || tsan_step=0
if [ "$tsan_step" = auto ]; then
    tsan_step=0
    [ "$jobs" -ge 4 ] && tsan_step=1
    [ "$tsan_step" = 1 ] || echo "test.sh: ThreadSanitizer step left out on $jobs cores (SUITE_TSAN_STEP=1 runs it)"
fi

# The sanitizer trees take gigabytes (docs/building.md): a disk that fills
# midway fails the build with "No space left on device", said here first.
mkdir -p "$build"
free_kb=$(df -Pk "$build" | awk 'NR == 2 { print $4 }')
need_gb=5
[ "$tsan_step" = 0 ] || need_gb=7
[ "$release" = 0 ] || need_gb=2
if [ -n "$free_kb" ] && [ "$free_kb" -lt $(( need_gb * 1024 * 1024 )) ]; then
    echo "test.sh: warning: $(( free_kb / 1024 )) MB free where the trees are built ($build);" \
        "a build from clean needs about $need_gb GB"
fi

start=$(date +%s)
if [ "$release" = 1 ]; then
    # One object per source, as tools/run.sh builds this tree: a source that
    # misses an include fails this build itself, so no check of sources alone
    # follows.
    without_warnings cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$ccache_option"
else
    # Unity batches: a clean build compiles each target's headers once a batch
    # instead of once a source, which keeps a 2-core run well inside its time.
    without_warnings cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=ON -DSUITE_UNITY=ON "$ccache_option"
fi
# The layers: platform and shared never depend on the programs or the device side.
python3 "$root/tools/check_layers.py" "$build"
without_warnings cmake --build "$build" -j "$jobs"
built=$(date +%s)
# A unity batch hides a source's missing include when a source before it in
# the batch has it: each source is compiled again on its own (front end
# only), so every tree that builds one object per source builds too. It runs
# beside the tests at the lowest priority: the program and window tests leave
# part of the cores idle while they wait on what they drive, and the compiles
# take that time instead of a stretch of their own (about 560 s of CPU on 2
# cores with clang's front end).
# SUITE_CHECK_INCLUDES=0 leaves it out (CI keeps it).
includes_status=0
includes_pid=
includes_log=$(mktemp)
if [ "${SUITE_CHECK_INCLUDES:-1}" != 0 ] && [ "$release" = 0 ]; then
    nice -n 19 python3 "$root/tools/check_includes.py" "$build" -j "$jobs" >"$includes_log" 2>&1 &
    includes_pid=$!
    # Stopped with the script, should the tests be interrupted.
    trap 'kill "$includes_pid" 2>/dev/null || true; rm -f "$includes_log"' EXIT
fi

# One test more than cores: the program and window tests spend part of their
# time waiting on the programs they drive, which left a quarter of two cores
# idle at one test a core.
test_jobs="${SUITE_TEST_JOBS:-$((jobs + 1))}"
status=0
(cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    ctest --output-on-failure -j "$test_jobs" --timeout 600 "$@") || status=$?
tested=$(date +%s)
if [ -n "$includes_pid" ]; then
    wait "$includes_pid" || includes_status=$?
    trap - EXIT
fi
cat "$includes_log"
rm -f "$includes_log"
[ "$status" -ne 0 ] || status=$includes_status
done_at=$(date +%s)
if [ "$release" = 1 ]; then
    echo "test.sh: Release tree: build $((built - start)) s, tests $((tested - built)) s, exit $status"
else
    echo "test.sh: build $((built - start)) s, tests $((tested - built)) s, sources alone (beside the tests) done $((done_at - built)) s after the build, exit $status"
fi

# The threaded tests again under ThreadSanitizer, in a second build folder
# (ThreadSanitizer cannot be combined with AddressSanitizer). Only those
# targets are built, and each runs once: the first race report fails it.
# Whether it runs was settled at the start (tsan_step).
if [ "$tsan_step" != 0 ]; then
    tsan_build="${SUITE_TSAN_BUILD_DIR:-$root/build/tsan}"
    tsan_status=0
    without_warnings cmake -S "$root" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSUITE_TSAN=ON "$ccache_option"
    without_warnings cmake --build "$tsan_build" -j "$jobs" --target suite_threaded_tests
    tsan_built=$(date +%s)
    (cd "$tsan_build" && TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tools/tsan-suppressions.txt}" \
        xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
        ctest --output-on-failure -j "$jobs" --timeout 600 -L threaded) \
        || tsan_status=$?
    tsan_done=$(date +%s)
    echo "test.sh: ThreadSanitizer build $((tsan_built - done_at)) s, tests $((tsan_done - tsan_built)) s, exit $tsan_status"
    [ "$status" -ne 0 ] || status=$tsan_status
fi
exit $status
