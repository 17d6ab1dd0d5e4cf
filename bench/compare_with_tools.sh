#!/bin/sh
# Whole-process timings of our file conversions (bench/file_convert) beside
# ffmpeg, sox and dd on the same input files, the way a user converts: each
# command a process of its own, ours and the peer's interleaved round by
# round, all pinned to one core. Prints the median of each and the ratio
# ours/peer of the medians (below 1: we are faster).
# Usage: compare_with_tools.sh CORE [RELEASE_BUILD_DIR] [SECONDS] [ROUNDS]
set -eu
CORE=${1:?usage: $0 CORE [RELEASE_BUILD_DIR] [SECONDS] [ROUNDS]}
BUILD=${2:-build/release}
SECS=${3:-30}
ROUNDS=${4:-7}
[ "$ROUNDS" -ge 7 ] || { echo "at least 7 rounds" >&2; exit 2; }
OURS="$BUILD/bench/file_convert"
[ -x "$OURS" ] || { echo "$OURS is missing: build the target file_convert in Release" >&2; exit 2; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
PIN="taskset -c $CORE"

# Inputs: a 997 Hz sine at -6 dB with a little noise, as 44.1 and 96 kHz
# 24-bit WAV, and as DSD64 DSF made from the 44.1 kHz file by our modulator.
sox -n -r 44100 -c 2 -b 24 "$TMP/in44.wav" synth "$SECS" sine 997 synth "$SECS" whitenoise mix vol 0.5 2>/dev/null \
    || sox -n -r 44100 -c 2 -b 24 "$TMP/in44.wav" synth "$SECS" sine 997 vol 0.5
sox -n -r 96000 -c 2 -b 24 "$TMP/in96.wav" synth "$SECS" sine 997 vol 0.5
"$OURS" wav-dsf "$TMP/in44.wav" "$TMP/in64.dsf" 2822400
# A one-second DSF: start-up and open cost most of a short run.
sox "$TMP/in44.wav" "$TMP/in44s.wav" trim 0 1
"$OURS" wav-dsf "$TMP/in44s.wav" "$TMP/in64s.dsf" 2822400

now() { date +%s%N; }
# run NAME CMD...: times one process (stdout and stderr dropped), appends the
# seconds to $TMP/NAME.t and stops the script when the command fails.
run() {
    name=$1
    shift
    start=$(now)
    if ! "$@" > /dev/null 2>&1; then
        echo "failed: $*" >&2
        exit 1
    fi
    end=$(now)
    echo "($end - $start) / 1000000000" | bc -l >> "$TMP/$name.t"
}
median() { sort -g "$TMP/$1.t" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Each case: a label, our command, the peer's name and command ("-" for none).
for round in $(seq "$ROUNDS"); do
    run dsf88_ours   $PIN "$OURS" dsf-wav "$TMP/in64.dsf" "$TMP/o.wav" 88200
    run dsf88_peer   $PIN ffmpeg -nostdin -v error -threads 1 -i "$TMP/in64.dsf" -ar 88200 -c:a pcm_s24le -y "$TMP/p.wav"
    run dsf176_ours  $PIN "$OURS" dsf-wav "$TMP/in64.dsf" "$TMP/o.wav" 176400
    run dsf176_peer  $PIN ffmpeg -nostdin -v error -threads 1 -i "$TMP/in64.dsf" -ar 176400 -c:a pcm_s24le -y "$TMP/p.wav"
    run wav44_ours   $PIN "$OURS" wav-wav "$TMP/in96.wav" "$TMP/o.wav" 44100
    run wav44_peer   $PIN sox "$TMP/in96.wav" -b 24 "$TMP/p.wav" rate -v 44100
    run dsd64_ours   $PIN "$OURS" wav-dsf "$TMP/in44.wav" "$TMP/o.dsf" 2822400
    run dsd128_ours  $PIN "$OURS" wav-dsf "$TMP/in44.wav" "$TMP/o.dsf" 5644800
    run dsd256_ours  $PIN "$OURS" wav-dsf "$TMP/in44.wav" "$TMP/o.dsf" 11289600
    run read_ours    $PIN "$OURS" dsf-read "$TMP/in64.dsf"
    run read_peer    $PIN dd if="$TMP/in64.dsf" of=/dev/null bs=4096
    run copy_ours    $PIN "$OURS" dsf-dsf "$TMP/in64.dsf" "$TMP/o.dsf"
    run copy_peer    $PIN dd if="$TMP/in64.dsf" of="$TMP/p.dsf" bs=4096
    run reads_ours   $PIN "$OURS" dsf-read "$TMP/in64s.dsf"
    run reads_peer   $PIN dd if="$TMP/in64s.dsf" of=/dev/null bs=4096
    run copys_ours   $PIN "$OURS" dsf-dsf "$TMP/in64s.dsf" "$TMP/o.dsf"
    run copys_peer   $PIN dd if="$TMP/in64s.dsf" of="$TMP/p.dsf" bs=4096
done

echo "core $CORE, $SECS s of stereo audio, $ROUNDS rounds, medians of whole processes"
printf '%-34s %9s %9s %9s %9s %11s\n' case "ours s" "x rt" "peer s" "x rt" "ours/peer"
line() {   # label, case, peer name[, seconds of audio]
    secs=${4:-$SECS}
    o=$(median "$2_ours")
    if [ -f "$TMP/$2_peer.t" ]; then
        p=$(median "$2_peer")
        printf '%-34s %9.3f %9.1f %9.3f %9.1f %11.2f   (%s)\n' "$1" "$o" "$(echo "$secs / $o" | bc -l)" "$p" \
            "$(echo "$secs / $p" | bc -l)" "$(echo "$o / $p" | bc -l)" "$3"
    else
        printf '%-34s %9.3f %9.1f %9s %9s %11s\n' "$1" "$o" "$(echo "$secs / $o" | bc -l)" - - -
    fi
}
line "DSF DSD64 to WAV 88.2 kHz"   dsf88  "ffmpeg -ar 88200"
line "DSF DSD64 to WAV 176.4 kHz"  dsf176 "ffmpeg -ar 176400"
line "WAV 96 kHz to WAV 44.1 kHz"  wav44  "sox rate -v"
line "WAV 44.1 kHz to DSF DSD64"   dsd64  -
line "WAV 44.1 kHz to DSF DSD128"  dsd128 -
line "WAV 44.1 kHz to DSF DSD256"  dsd256 -
line "DSF DSD64 read"              read   "dd bs=4096 to /dev/null"
line "DSF DSD64 read and write"    copy   "dd bs=4096"
line "DSF DSD64 1 s read"           reads  "dd bs=4096 to /dev/null" 1
line "DSF DSD64 1 s read and write" copys  "dd bs=4096" 1
echo "(x rt: seconds of audio per second; ours/peer below 1 means ours is faster)"
