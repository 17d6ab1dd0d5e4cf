#!/bin/sh
# What writing a DSD file costs beside `dd bs=1M` copying the same file, as
# whole processes pinned to one core: the copy from file to file
# (file_convert dsd-copy), a caller that hands the writer 4 KiB a channel a
# call (dsd-write 4096, as an export whose pieces are small) and a recording's
# writer, which writes each call through (dsd-record 4096: 4 KiB a channel is
# the recorder's block), for DSF, DSDIFF and WSD. Ours and dd run back to
# back in each round, the order alternating, so each round gives one paired
# ratio of CPU time (user + system) met under the same load; the table gives
# the median with the lowest and highest, and the write() calls of one run
# (strace). `cp` of the same files runs paired with dd alike, so that its
# share of dd, the floor of a copy the kernel makes, is measured beside ours.
# Each output is compared with dd's copy before timing.
# Usage: dsd_write_cost.sh CORE [RELEASE_BUILD_DIR] [SECONDS] [ROUNDS]
set -eu
CORE=${1:?usage: $0 CORE [RELEASE_BUILD_DIR] [SECONDS] [ROUNDS]}
BUILD=${2:-build/release}
SECS=${3:-180}
ROUNDS=${4:-9}
[ "$ROUNDS" -ge 7 ] || { echo "at least 7 rounds" >&2; exit 2; }
TOOL="$BUILD/bench/file_convert"
[ -x "$TOOL" ] || { echo "$TOOL is missing: build the target file_convert in Release" >&2; exit 2; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
PIN="taskset -c $CORE"
LOAD0=$(cut -d' ' -f1-3 /proc/loadavg)

# DSD64 stereo made by our own modulator from a 997 Hz tone, as DSF, DSDIFF and WSD.
sox -n -r 44100 -c 2 -b 24 "$TMP/in44.wav" synth "$SECS" sine 997 vol 0.5
"$TOOL" wav-dsf "$TMP/in44.wav" "$TMP/in.dsf" 2822400
"$TOOL" dsd-copy "$TMP/in.dsf" "$TMP/in.dff"
"$TOOL" dsd-copy "$TMP/in.dsf" "$TMP/in.wsd"
rm -f "$TMP/in44.wav"

CASES=""
for f in dsf dff wsd; do
    CASES="$CASES${CASES:+
}copy$f|$TOOL dsd-copy $TMP/in.$f $TMP/o_copy$f.$f|dd if=$TMP/in.$f of=$TMP/p_copy$f.$f bs=1M
write$f|$TOOL dsd-write $TMP/in.$f $TMP/o_write$f.$f 4096|dd if=$TMP/in.$f of=$TMP/p_write$f.$f bs=1M
record$f|$TOOL dsd-record $TMP/in.$f $TMP/o_record$f.$f 4096|dd if=$TMP/in.$f of=$TMP/p_record$f.$f bs=1M
cp$f|cp $TMP/in.$f $TMP/o_cp$f.$f|dd if=$TMP/in.$f of=$TMP/p_cp$f.$f bs=1M"
done

. "$(dirname "$0")/paired_timer.sh"

# The check, the warm-up and the count of write() calls of our side.
echo "$CASES" | while IFS='|' read -r name ours peer; do
    timed "${name}_ours" $ours
    timed "${name}_peer" $peer
    o=$(ls "$TMP/o_$name".*) p=$(ls "$TMP/p_$name".*)
    cmp -s "$o" "$p" || { echo "refused: $name: our file differs from the input" >&2; exit 1; }
    strace -f -e trace=write -o "$TMP/trace" $ours > /dev/null
    grep -c '^[0-9]* *write(' "$TMP/trace" > "$TMP/${name}.writes" || true
    rm -f "$TMP/${name}_ours.t" "$TMP/${name}_peer.t"
done

paired_rounds "$ROUNDS" "$CASES"

echo "core $CORE, $SECS s of stereo DSD64 ($(stat -c %s "$TMP/in.dsf") bytes as DSF), $ROUNDS paired rounds, whole processes"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); load $LOAD0 at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end; one-minute load through the rounds $(load_range)"
printf '%-40s %9s %9s  %-19s %s\n' case "ours cpu" "dd cpu" "cpu ours/dd" "write() calls"
row() {   # label, case
    oc=$(stats "$TMP/$2_ours.t" 2 | cut -d' ' -f1)
    pc=$(stats "$TMP/$2_peer.t" 2 | cut -d' ' -f1)
    cr=$(ratios "$2" 2 | awk '{ printf "%.2f (%.2f-%.2f)", $1, $2, $3 }')
    printf '%-40s %9.4f %9.4f  %-19s %s\n' "$1" "$oc" "$pc" "$cr" "$(cat "$TMP/$2.writes")"
}
for f in dsf dff wsd; do
    row "$f: copy file to file (dsd-copy)" "copy$f"
    row "$f: 4 KiB a channel a call (dsd-write)" "write$f"
    row "$f: recording, written through (dsd-record)" "record$f"
    row "$f: cp of the same file" "cp$f"
done
echo "(cpu: user + system seconds, median; ratios: median of the per-round ratios, lowest-highest in brackets)"
