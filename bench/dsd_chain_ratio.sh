#!/bin/sh
# The PCM-to-DSD file chain beside the modulator alone: how many times real
# time the whole `file_convert wav-dsf` process runs (user + system CPU of
# the process, a stereo 44.1 kHz 24-bit WAV to DSF) against the stereo
# modulator of the main application in dsp_modulators_bench, both pinned to
# one core and alternating within each round. The modulator's figure is for
# DSD64; at DSD128 and DSD256 it has two and four times the samples to make,
# so its figure is divided by two and four. A ratio of 1 means the chain
# costs no more than its modulator alone would. A row for every vector width
# the processor has (FILE_CONVERT_ISA and the modulator's loop of that
# width: AVX-512, AVX2, SSE2), so that the narrower figures are taken on a
# wider processor too.
# Usage: dsd_chain_ratio.sh CORE [RELEASE_BUILD_DIR] [SECONDS] [ROUNDS]
set -eu
CORE=${1:?usage: $0 CORE [RELEASE_BUILD_DIR] [SECONDS] [ROUNDS]}
BUILD=${2:-build/release}
SECS=${3:-180}
ROUNDS=${4:-5}
CONVERT="$BUILD/bench/file_convert"
SDM="$BUILD/shared/dsp/modulators/dsp_modulators_bench"
for p in "$CONVERT" "$SDM"; do
    [ -x "$p" ] || { echo "$p is missing: build file_convert and dsp_modulators_bench in Release" >&2; exit 2; }
done
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
PIN="taskset -c $CORE"

# The input of compare_with_tools.sh: a 997 Hz sine at -6 dB with a little noise.
sox -n -r 44100 -c 2 -b 24 "$TMP/in.wav" synth "$SECS" sine 997 synth "$SECS" whitenoise mix vol 0.5 2>/dev/null \
    || sox -n -r 44100 -c 2 -b 24 "$TMP/in.wav" synth "$SECS" sine 997 vol 0.5

# cpu CMD...: the CPU seconds (user + system) of one process.
cpu() {
    $PIN python3 -c '
import os, sys
pid = os.fork()
if pid == 0:
    fd = os.open(os.devnull, os.O_WRONLY)
    os.dup2(fd, 1)
    os.execvp(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
if os.waitstatus_to_exitcode(status) != 0:
    sys.exit(1)
print("%.6f" % (usage.ru_utime + usage.ru_stime))
' "$@"
}
# sdm FILTER: the modulator's times real time at DSD64.
sdm() {
    $PIN "$SDM" --benchmark_filter="$1" --benchmark_min_time=2 2>/dev/null \
        | awk '/^BM/ { for (i = 1; i <= NF; ++i) if ($i ~ /^xRealTime_DSD64=/) { sub(/.*=/, "", $i); sub(/\/s/, "", $i); print $i } }'
}

. "$(dirname "$0")/paired_timer.sh"
FORMS=$(vector_widths)
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) CPUs; core $CORE; widths: $FORMS"
echo "input: $SECS s stereo 44.1 kHz 24-bit WAV; $ROUNDS rounds"
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
: > "$TMP/rows"
for round in $(seq "$ROUNDS"); do
    cut -d' ' -f1 /proc/loadavg >> "$TMP/loads"
    for form in $FORMS; do
        case $form in avx512) filter='BM_Sdm_Main_Kernel/2/3$' ;; avx2) filter='BM_Sdm_Main_Kernel/2/2$' ;; *) filter='BM_Sdm_Main_Kernel/2/1$' ;; esac
        for rate in 2822400 5644800 11289600; do
            # The modulator just before each conversion, so both meet the
            # same load.
            m=$(sdm "$filter")
            c=$(FILE_CONVERT_ISA=$form cpu "$CONVERT" wav-dsf "$TMP/in.wav" "$TMP/out.dsf" $rate)
            rm -f "$TMP/out.dsf"
            echo "$form $rate $m $c" | awk -v secs="$SECS" '{ x = secs / $4; print $1, $2, x, $3 / ($2 / 2822400), x / ($3 / ($2 / 2822400)) }' >> "$TMP/rows"
        done
    done
done
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg); one-minute load at the start of each round: $(sort -g "$TMP/loads" | awk '{ v[NR] = $1 } END { printf "%s-%s", v[1], v[NR] }')"
printf '%-6s %-9s %-26s %-26s %s\n' form rate "chain x real time" "modulator alone" "ratio (median, low-high)"
for form in $FORMS; do
    for rate in 2822400 5644800 11289600; do
        awk -v f=$form -v r=$rate '$1 == f && $2 == r' "$TMP/rows" | sort -k5 -n | awk -v f=$form -v r=$rate '
            { x[NR] = $3; m[NR] = $4; q[NR] = $5 }
            END {
                mid = int((NR + 1) / 2)
                printf "%-6s %-9s %-26.1f %-26.1f %.3f (%.3f-%.3f)\n", f, r, x[mid], m[mid], q[mid], q[1], q[NR]
            }'
    done
done
