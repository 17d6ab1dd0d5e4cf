#!/bin/sh
# Whole-process timings of the main application's export of a DSD64 song to
# FLAC (player_export_dsd_copy IN FOLDER FLAC RATE BITS: the file export
# session with its converter thread, song reader, DSD-to-PCM converter and
# FLAC writer at compression level 5) beside ffmpeg making the same FLAC from
# the same DSF (one thread, its default level 5), both pinned to one core.
# Ours and ffmpeg run back to back in each round, the order alternating, so
# each round gives one paired ratio met under the same load; the table shows
# the median CPU (user + system) and the median of the paired ratios with
# their spread. Before timing, both outputs are checked with ffprobe (codec,
# rate, channels, bits, length within 0.1 %).
# The export's process also loads its libraries, opens a library database and
# reads the song's tags: the "net of start-up" rows take off each side's run
# on a 1 s file.
# Usage: export_flac.sh CORE [RELEASE_BUILD_DIR] [SECONDS] [ROUNDS]
set -eu
CORE=${1:?usage: $0 CORE [RELEASE_BUILD_DIR] [SECONDS] [ROUNDS]}
BUILD=${2:-build/release}
SECS=${3:-180}
ROUNDS=${4:-7}
[ "$ROUNDS" -ge 7 ] || { echo "at least 7 rounds" >&2; exit 2; }
TOOL="$BUILD/bench/file_convert"
EXPORT="$BUILD/player/export/player_export_dsd_copy"
for p in "$TOOL" "$EXPORT"; do
    [ -x "$p" ] || { echo "$p is missing: build file_convert and player_export_dsd_copy in Release" >&2; exit 2; }
done
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
PIN="taskset -c $CORE"
LOAD0=$(cut -d' ' -f1-3 /proc/loadavg)
. "$(dirname "$0")/paired_timer.sh"

# The input of compare_with_tools.sh: a 997 Hz tone with a little noise,
# modulated to DSD64 DSF by our own converter, and a 1 s file of it.
tone_wav "$TMP/in44.wav" "$SECS"
"$TOOL" wav-dsf "$TMP/in44.wav" "$TMP/in.dsf" 2822400
sox "$TMP/in44.wav" "$TMP/in44s.wav" trim 0 1
"$TOOL" wav-dsf "$TMP/in44s.wav" "$TMP/ins.dsf" 2822400

FF="ffmpeg -nostdin -v error -threads 1"
# NAME|ours|ffmpeg. 88.2 kHz 24-bit (half the DSD64 rate's base) and 44.1 kHz
# 16-bit (CD); neither side dithers.
CASES="f88|$EXPORT $TMP/in.dsf $TMP/o_f88 FLAC 88200 24|$FF -i $TMP/in.dsf -ar 88200 -c:a flac -sample_fmt s32 -bits_per_raw_sample 24 -y $TMP/p_f88.flac
f88s|$EXPORT $TMP/ins.dsf $TMP/o_f88s FLAC 88200 24|$FF -i $TMP/ins.dsf -ar 88200 -c:a flac -sample_fmt s32 -bits_per_raw_sample 24 -y $TMP/p_f88s.flac
f44|$EXPORT $TMP/in.dsf $TMP/o_f44 FLAC 44100 16|$FF -i $TMP/in.dsf -ar 44100 -c:a flac -sample_fmt s16 -y $TMP/p_f44.flac
f44s|$EXPORT $TMP/ins.dsf $TMP/o_f44s FLAC 44100 16|$FF -i $TMP/ins.dsf -ar 44100 -c:a flac -sample_fmt s16 -y $TMP/p_f44s.flac"
for c in $(echo "$CASES" | cut -d'|' -f1); do mkdir -p "$TMP/o_$c"; done

kind() {
    # codec, rate, channels, length in frames, bits (ffprobe's own order)
    ffprobe -v error -select_streams a:0 -count_packets \
        -show_entries stream=codec_name,sample_rate,channels,bits_per_raw_sample,duration_ts -of csv=p=0 "$1"
}

echo "$CASES" | while IFS='|' read -r name ours peer; do
    run_export "${name}_ours" $ours
    run_export "${name}_peer" $peer
    o=$(kind "$(ls "$TMP/o_$name"/*)") p=$(kind "$TMP/p_$name.flac")
    same=$(printf '%s\n%s\n' "$o" "$p" | awk -F, 'NR == 1 { k = $1; r = $2; c = $3; n = $4; b = $5 }
        NR == 2 { d = n - $4; if (d < 0) d = -d; print (k == $1 && r == $2 && c == $3 && b == $5 && d <= n / 1000 + 1) ? 1 : 0 }')
    [ "$same" = 1 ] || { echo "refused: $name makes different output: ours [$o], ffmpeg [$p]" >&2; exit 1; }
    rm -f "$TMP/${name}_ours.t" "$TMP/${name}_peer.t"
done

paired_rounds "$ROUNDS" "$CASES" run_export

echo "core $CORE, DSD64 stereo, $SECS s per file ($(stat -c %s "$TMP/in.dsf") bytes of DSF), $ROUNDS paired rounds, whole processes"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); load $LOAD0 at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end; one-minute load through the rounds $(load_range)"
printf '%-40s %8s %8s  %-19s %-19s\n' case "ours cpu" "ffm cpu" "cpu ours/ffmpeg" "wall ours/ffmpeg"
report_line "Lumivex export DSF to FLAC 88.2k/24"    f88
report_net  "  net of start-up (less the 1 s run)"   f88 f88s
report_line "Lumivex export DSF to FLAC 44.1k/16"    f44
report_net  "  net of start-up (less the 1 s run)"   f44 f44s
report_line "Lumivex export DSF 1 s to FLAC 88.2k/24" f88s
echo "(cpu: user + system seconds, median; ratios: median of the per-round ratios ours/ffmpeg,"
echo " lowest-highest in brackets; below 1 ours costs less)"
