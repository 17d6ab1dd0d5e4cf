#!/bin/sh
# Whole-process timings of our file conversions (bench/file_convert) beside
# ffmpeg, sox and dd on the same input files, the way a user converts: each
# command a process of its own, all pinned to one core. Ours and the peer run
# back to back in each round (the order alternating), so each round gives one
# paired ratio ours/peer that both runs met under the same machine load. For
# CPU time (user + system) and for wall time the table shows the median of
# the paired ratios and their spread (lowest and highest); below 1 we are
# faster. Before timing, each pair's outputs are compared: a row whose two
# commands do not produce the same kind of result (rate, channels, sample
# format, length, or bytes for a copy) is refused instead of compared.
# The inputs last three minutes by default: on short files the peer's
# start-up (ffmpeg loads its libraries and probes) is a large part of its
# time and flatters whoever starts faster. Rows "net of start-up" subtract
# from each side the median CPU time of its own run on a one-second file.
# COMPARE_ONLY=REGEX times only the cases whose names match it (the names
# before the first "|" below, e.g. 'dsf.*_sse2' for the DSD-to-PCM cases on
# SSE2), so that one group can be timed on longer files in less time.
# Usage: compare_with_tools.sh CORE [RELEASE_BUILD_DIR] [SECONDS] [ROUNDS]
set -eu
CORE=${1:?usage: $0 CORE [RELEASE_BUILD_DIR] [SECONDS] [ROUNDS]}
BUILD=${2:-build/release}
SECS=${3:-180}
ROUNDS=${4:-7}
[ "$ROUNDS" -ge 7 ] || { echo "at least 7 rounds" >&2; exit 2; }
OURS="$BUILD/bench/file_convert"
[ -x "$OURS" ] || { echo "$OURS is missing: build the target file_convert in Release" >&2; exit 2; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
PIN="taskset -c $CORE"
LOAD0=$(cut -d' ' -f1-3 /proc/loadavg)

# Inputs: a 997 Hz sine at -6 dB with a little noise, as 44.1 and 96 kHz
# 24-bit WAV, and as DSD64 and DSD128 DSF made from the 44.1 kHz file by our
# modulator.
sox -n -r 44100 -c 2 -b 24 "$TMP/in44.wav" synth "$SECS" sine 997 synth "$SECS" whitenoise mix vol 0.5 2>/dev/null \
    || sox -n -r 44100 -c 2 -b 24 "$TMP/in44.wav" synth "$SECS" sine 997 vol 0.5
sox -n -r 96000 -c 2 -b 24 "$TMP/in96.wav" synth "$SECS" sine 997 vol 0.5
"$OURS" wav-dsf "$TMP/in44.wav" "$TMP/in64.dsf" 2822400
"$OURS" wav-dsf "$TMP/in44.wav" "$TMP/in128.dsf" 5644800
# The same sound as DSDIFF and WSD, copied by our own writers.
"$OURS" dsd-copy "$TMP/in64.dsf" "$TMP/in64.dff"
"$OURS" dsd-copy "$TMP/in64.dsf" "$TMP/in64.wsd"
# One-second files: start-up and open cost most of a short run, and their
# times are what the "net of start-up" rows take off.
sox "$TMP/in44.wav" "$TMP/in44s.wav" trim 0 1
"$OURS" wav-dsf "$TMP/in44s.wav" "$TMP/in64s.dsf" 2822400
"$OURS" wav-dsf "$TMP/in44s.wav" "$TMP/in128s.dsf" 5644800

# Each case: NAME, our command, the peer's command ("-" for none). Commands are
# single strings split on blanks (no path here holds one).
# The DSD-to-PCM cases once per vector width this processor has.
. "$(dirname "$0")/paired_timer.sh"
WIDTHS=$(vector_widths)
ff() { echo "ffmpeg -nostdin -v error -threads 1 -i $TMP/$1 -ar $2 -c:a pcm_s24le -y $TMP/p_$3.wav"; }
CASES=$(for w in $WIDTHS; do
    o="env FILE_CONVERT_ISA=$w $OURS dsf-wav"
    echo "dsf88_$w|$o $TMP/in64.dsf $TMP/o_dsf88_$w.wav 88200|$(ff in64.dsf 88200 dsf88_$w)"
    echo "dsf176_$w|$o $TMP/in64.dsf $TMP/o_dsf176_$w.wav 176400|$(ff in64.dsf 176400 dsf176_$w)"
    echo "dsf128_$w|$o $TMP/in128.dsf $TMP/o_dsf128_$w.wav 176400|$(ff in128.dsf 176400 dsf128_$w)"
    echo "dsf88s_$w|$o $TMP/in64s.dsf $TMP/o_dsf88s_$w.wav 88200|$(ff in64s.dsf 88200 dsf88s_$w)"
    echo "dsf176s_$w|$o $TMP/in64s.dsf $TMP/o_dsf176s_$w.wav 176400|$(ff in64s.dsf 176400 dsf176s_$w)"
    echo "dsf128s_$w|$o $TMP/in128s.dsf $TMP/o_dsf128s_$w.wav 176400|$(ff in128s.dsf 176400 dsf128s_$w)"
done)
CASES="$CASES
wav44|$OURS wav-wav $TMP/in96.wav $TMP/o_wav44.wav 44100|sox $TMP/in96.wav -b 24 $TMP/p_wav44.wav rate -v 44100
dsd64|$OURS wav-dsf $TMP/in44.wav $TMP/o_dsd64.dsf 2822400|-
dsd128|$OURS wav-dsf $TMP/in44.wav $TMP/o_dsd128.dsf 5644800|-
dsd256|$OURS wav-dsf $TMP/in44.wav $TMP/o_dsd256.dsf 11289600|-
read|$OURS dsd-read $TMP/in64.dsf|dd if=$TMP/in64.dsf of=/dev/null bs=4096
readdff|$OURS dsd-read $TMP/in64.dff|dd if=$TMP/in64.dff of=/dev/null bs=4096
readwsd|$OURS dsd-read $TMP/in64.wsd|dd if=$TMP/in64.wsd of=/dev/null bs=4096
copy|$OURS dsd-copy $TMP/in64.dsf $TMP/o_copy.dsf|dd if=$TMP/in64.dsf of=$TMP/p_copy.dsf bs=1M
copydff|$OURS dsd-copy $TMP/in64.dff $TMP/o_copydff.dff|dd if=$TMP/in64.dff of=$TMP/p_copydff.dff bs=1M
copywsd|$OURS dsd-copy $TMP/in64.wsd $TMP/o_copywsd.wsd|dd if=$TMP/in64.wsd of=$TMP/p_copywsd.wsd bs=1M
reads|$OURS dsd-read $TMP/in64s.dsf|dd if=$TMP/in64s.dsf of=/dev/null bs=4096
copys|$OURS dsd-copy $TMP/in64s.dsf $TMP/o_copys.dsf|dd if=$TMP/in64s.dsf of=$TMP/p_copys.dsf bs=1M"
if [ -n "${COMPARE_ONLY:-}" ]; then
    CASES=$(echo "$CASES" | grep -E "^($COMPARE_ONLY)\|") || { echo "COMPARE_ONLY matches no case" >&2; exit 2; }
fi

# timed NAME CMD...: one pinned process, "wall cpu" appended to $TMP/NAME.t;
# paired_rounds, stats and ratios: from paired_timer.sh, sourced above.

# The kind of an audio file: rate, channels, sample format and length in
# frames (ffprobe), so that two conversions are compared only when they made
# the same thing.
kind() {
    ffprobe -v error -select_streams a:0 -count_packets \
        -show_entries stream=sample_rate,channels,sample_fmt,bits_per_sample,duration_ts -of csv=p=0 "$1"
}
# Checks, once, that both commands of a case do the same work.
check_case() {
    c=$1
    case $c in
        dsf*|wav44)
            o=$(kind "$TMP/o_$c.wav"); p=$(kind "$TMP/p_$c.wav")
            # Lengths may differ by the filters' edges: within 0.1 %.
            same=$(printf '%s\n%s\n' "$o" "$p" | awk -F, 'NR == 1 { r = $1; c = $2; f = $3; b = $4; n = $5 }
                NR == 2 { d = n - $5; if (d < 0) d = -d; print (r == $1 && c == $2 && f == $3 && b == $4 && d <= n / 1000) ? 1 : 0 }')
            [ "$same" = 1 ] || { echo "refused: $c makes different output: ours [$o], peer [$p]" >&2; return 1; } ;;
        copy|copys|copydff|copywsd)
            o=$(ls "$TMP/o_$c".*) p=$(ls "$TMP/p_$c".*)
            cmp -s "$o" "$p" || [ "$(stat -c %s "$o")" = "$(stat -c %s "$p")" ] \
                || { echo "refused: $c: our copy and the peer's differ in size" >&2; return 1; } ;;
    esac
    return 0
}

refused=""
echo "$CASES" | while IFS='|' read -r name ours peer; do
    timed "${name}_ours" $ours
    if [ "$peer" != - ]; then
        timed "${name}_peer" $peer
        check_case "$name" || echo "$name" >> "$TMP/refused"
    fi
    rm -f "$TMP/${name}_ours.t" "$TMP/${name}_peer.t"   # that was the check and the warm-up
done

paired_rounds "$ROUNDS" "$CASES"

echo "core $CORE, $SECS s of stereo audio ($(awk -v s="$SECS" 'BEGIN { printf "%d:%02d", s / 60, s % 60 }') per file), $ROUNDS paired rounds, whole processes"
echo "vector widths: $WIDTHS (a row that names none ran the widest)"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); load $LOAD0 at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end; one-minute load through the rounds $(load_range)"
printf '%-50s %8s %8s %8s %8s  %-19s %-19s %s\n' case "ours cpu" "x rt" "peer cpu" "x rt" "cpu ours/peer" "wall ours/peer" peer
line() {   # label, case, peer label[, seconds of audio]
    [ -f "$TMP/$2_ours.t" ] || return 0   # not among COMPARE_ONLY's cases
    secs=${4:-$SECS}
    set -- "$1" "$2" "$3" "$secs" $(stats "$TMP/$2_ours.t" 2)
    oc=$5
    if [ -f "$TMP/refused" ] && grep -qx "$2" "$TMP/refused"; then
        printf '%-50s %8.4f %8.1f %8s %8s  %-19s %-19s %s\n' "$1" "$oc" "$(echo "$4 / $oc" | bc -l)" - - refused refused "$3"
    elif [ -f "$TMP/$2_peer.t" ]; then
        set -- "$1" "$2" "$3" "$4" "$oc" $(stats "$TMP/$2_peer.t" 2)
        pc=$6
        cr=$(ratios "$2" 2 | awk '{ printf "%.2f (%.2f-%.2f)", $1, $2, $3 }')
        wr=$(ratios "$2" 1 | awk '{ printf "%.2f (%.2f-%.2f)", $1, $2, $3 }')
        printf '%-50s %8.4f %8.1f %8.4f %8.1f  %-19s %-19s %s\n' "$1" "$oc" "$(echo "$4 / $oc" | bc -l)" "$pc" \
            "$(echo "$4 / $pc" | bc -l)" "$cr" "$wr" "$3"
    else
        printf '%-50s %8.4f %8.1f %8s %8s  %-19s %-19s\n' "$1" "$oc" "$(echo "$4 / $oc" | bc -l)" - - - -
    fi
}
# net LABEL CASE SHORTCASE: CPU per second of audio beyond the first, each
# side less the median of its own one-second run (its start-up and the first
# second), and their ratio.
net() {
    [ "$SECS" -gt 1 ] && [ -f "$TMP/$2_ours.t" ] && [ -f "$TMP/$3_ours.t" ] || return 0
    o=$(stats "$TMP/$2_ours.t" 2 | cut -d' ' -f1) os=$(stats "$TMP/$3_ours.t" 2 | cut -d' ' -f1)
    p=$(stats "$TMP/$2_peer.t" 2 | cut -d' ' -f1) ps=$(stats "$TMP/$3_peer.t" 2 | cut -d' ' -f1)
    awk -v l="$1" -v o="$o" -v os="$os" -v p="$p" -v ps="$ps" -v s="$SECS" 'BEGIN {
        on = o - os; pn = p - ps
        printf "%-50s %8.4f %8.1f %8.4f %8.1f  %-19.2f %-19s %s\n", l, on, (s - 1) / on, pn, (s - 1) / pn, on / pn, "-", "net of the 1 s run" }'
}
for w in $WIDTHS; do
    l=$(width_label $w)
    line "DSF DSD64 to WAV 88.2 kHz, $l"    dsf88_$w  "ffmpeg -ar 88200"
    net  "  net of start-up"                 dsf88_$w  dsf88s_$w
    line "DSF DSD64 to WAV 176.4 kHz, $l"   dsf176_$w "ffmpeg -ar 176400"
    net  "  net of start-up"                 dsf176_$w dsf176s_$w
    line "DSF DSD128 to WAV 176.4 kHz, $l"  dsf128_$w "ffmpeg -ar 176400"
    net  "  net of start-up"                 dsf128_$w dsf128s_$w
    line "  DSD64 1 s to 88.2 kHz, $l"      dsf88s_$w  "ffmpeg -ar 88200" 1
    line "  DSD64 1 s to 176.4 kHz, $l"     dsf176s_$w "ffmpeg -ar 176400" 1
    line "  DSD128 1 s to 176.4 kHz, $l"    dsf128s_$w "ffmpeg -ar 176400" 1
done
line "WAV 96 kHz to WAV 44.1 kHz"   wav44  "sox rate -v"
line "WAV 44.1 kHz to DSF DSD64"    dsd64  -
line "WAV 44.1 kHz to DSF DSD128"   dsd128 -
line "WAV 44.1 kHz to DSF DSD256"   dsd256 -
line "DSF DSD64 read"               read    "dd bs=4096 to /dev/null"
line "DSDIFF DSD64 read"            readdff "dd bs=4096 to /dev/null"
line "WSD DSD64 read"               readwsd "dd bs=4096 to /dev/null"
line "DSF DSD64 read and write"     copy    "dd bs=1M"
line "DSDIFF DSD64 read and write"  copydff "dd bs=1M"
line "WSD DSD64 read and write"     copywsd "dd bs=1M"
line "DSF DSD64 1 s read"           reads  "dd bs=4096 to /dev/null" 1
line "DSF DSD64 1 s read and write" copys  "dd bs=1M" 1
echo "(cpu: user + system seconds, median; x rt: seconds of audio per CPU second;"
echo " ratios: median of the per-round ratios ours/peer, lowest-highest in brackets; below 1 ours is faster;"
echo " net rows: the medians less each side's own 1 s run, per the remaining seconds)"
