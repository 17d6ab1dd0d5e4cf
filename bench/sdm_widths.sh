#!/bin/sh
# The main application's stereo DSD64 modulator on every build of its loop
# this processor runs (AVX-512, AVX2, SSE2: BM_Sdm_Main_Kernel/2/3, /2/2 and
# /2/1 of dsp_modulators_bench), pinned to one core, the widths taking turns
# within each round (the order alternating), so that each width meets the
# same load. Per width: times real time, cycles a sample step at the clock
# the benchmark measures beside it (a chain of dependent integer adds) and
# that clock, as the median of the rounds (lowest-highest). Given a second
# Release tree (OTHER, e.g. of an earlier commit), each width of OTHER runs
# paired with ours in every round and the table adds the median of the
# per-round ratios ours/OTHER of times real time (above 1 ours is faster).
# Usage: sdm_widths.sh CORE [RELEASE_BUILD_DIR] [ROUNDS] [OTHER_RELEASE_BUILD_DIR]
set -eu
CORE=${1:?usage: $0 CORE [RELEASE_BUILD_DIR] [ROUNDS] [OTHER_RELEASE_BUILD_DIR]}
BUILD=${2:-build/release}
ROUNDS=${3:-9}
OTHER=${4:-}
BENCH=shared/dsp/modulators/dsp_modulators_bench
[ -x "$BUILD/$BENCH" ] || { echo "$BUILD/$BENCH is missing: build dsp_modulators_bench in Release" >&2; exit 2; }
[ -z "$OTHER" ] || [ -x "$OTHER/$BENCH" ] || { echo "$OTHER/$BENCH is missing" >&2; exit 2; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
PIN="taskset -c $CORE"
. "$(dirname "$0")/paired_timer.sh"
WIDTHS=$(vector_widths)
LOAD0=$(cut -d' ' -f1-3 /proc/loadavg)

# one SIDE TREE WIDTH: one run, "xRealTime cycles GHz" appended to $TMP/SIDE_WIDTH.
one() {
    case $3 in avx512) k=3 ;; avx2) k=2 ;; *) k=1 ;; esac
    $PIN "$2/$BENCH" --benchmark_filter="BM_Sdm_Main_Kernel/2/$k\$" --benchmark_min_time=1 2>/dev/null | awk '/^BM/ {
        for (i = 1; i <= NF; ++i) {
            v = $i; sub(/^[^=]*=/, "", v); sub(/\/?s$/, "", v)
            if ($i ~ /^xRealTime_DSD64=/) x = v; else if ($i ~ /^cycles\/step=/) c = v; else if ($i ~ /^GHz=/) g = v
        }
        print x, c, g }' >> "$TMP/$1_$3"
}
for round in $(seq "$ROUNDS"); do
    cut -d' ' -f1 /proc/loadavg >> "$TMP/loads"
    order=$WIDTHS
    [ $((round % 2)) = 1 ] || order=$(echo "$WIDTHS" | tr ' ' '\n' | tac | tr '\n' ' ')
    for w in $order; do
        if [ -z "$OTHER" ]; then
            one ours "$BUILD" "$w"
        elif [ $((round % 2)) = 1 ]; then
            one ours "$BUILD" "$w"; one other "$OTHER" "$w"
        else
            one other "$OTHER" "$w"; one ours "$BUILD" "$w"
        fi
    done
done

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) CPUs; core $CORE; widths: $WIDTHS; $ROUNDS rounds"
echo "stereo DSD64, 65,536-sample blocks of a 0.5 sine; load $LOAD0 at the start; one-minute load through the rounds $(load_range)"
printf '%-20s %-22s %-22s %-18s %s\n' width "x real time" "cycles a step" "GHz" "${OTHER:+ours/other x real time}"
for w in $WIDTHS; do
    f() { stats "$TMP/ours_$w" "$1" | awk '{ printf "%.1f (%.1f-%.1f)", $1, $2, $3 }'; }
    r=""
    if [ -n "$OTHER" ]; then
        paste -d ' ' "$TMP/ours_$w" "$TMP/other_$w" | awk '{ print $1 / $4 }' > "$TMP/ratio"
        r=$(stats "$TMP/ratio" 1 | awk '{ printf "%.2f (%.2f-%.2f)", $1, $2, $3 }')
    fi
    printf '%-20s %-22s %-22s %-18s %s\n' "$(echo "$w" | sed 's/avx512/AVX-512/; s/avx2/AVX2/; s/sse2/SSE2/') build" "$(f 1)" "$(f 2)" "$(stats "$TMP/ours_$w" 3 | awk '{ printf "%.2f (%.2f-%.2f)", $1, $2, $3 }')" "$r"
done
echo "(medians of the rounds, lowest-highest in brackets; cycles a step: all channels, at the clock measured beside each run)"
