#!/bin/sh
# Whole-process timings of the main application's DSD export between DSD
# files (bench: player_export_dsd_copy, the file export session with its
# converter thread, song reader and writer) and of the benchmark tool's copy
# (file_convert dsd-copy) beside `dd bs=1M` copying the same file, all pinned
# to one core. Ours and dd run back to back in each round, the order
# alternating, so each round gives one paired ratio ours/dd met under the same
# load; the table shows the median CPU (user + system) and the median of the
# paired ratios with their spread. Before timing, each export's output is
# checked against its input with ffprobe (rate, channels, length).
# The export's process also loads its libraries, opens a library database
# and reads the song's tags: the "net of start-up" rows take off each side's
# run on a 1 s file.
# Usage: export_dsd_copy.sh CORE [RELEASE_BUILD_DIR] [SECONDS] [ROUNDS]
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

# DSD64 stereo inputs modulated by our own converter from a 997 Hz tone with
# a little noise, as DSF, DSDIFF and WSD, and 1 s files of each.
tone_wav "$TMP/in44.wav" "$SECS"
"$TOOL" wav-dsf "$TMP/in44.wav" "$TMP/in.dsf" 2822400
"$TOOL" dsd-copy "$TMP/in.dsf" "$TMP/in.dff"
"$TOOL" dsd-copy "$TMP/in.dsf" "$TMP/in.wsd"
sox "$TMP/in44.wav" "$TMP/in44s.wav" trim 0 1
"$TOOL" wav-dsf "$TMP/in44s.wav" "$TMP/ins.dsf" 2822400
"$TOOL" dsd-copy "$TMP/ins.dsf" "$TMP/ins.dff"
"$TOOL" dsd-copy "$TMP/ins.dsf" "$TMP/ins.wsd"

# NAME|our command|dd's command. Each export has a 1 s twin (NAMEs) for the
# row net of start-up. The tool's rows set the copy between layouts in one
# pass beside the copy through channel buffers, and the copy from file to
# file beside the same through channel buffers (dsd-copy-buffered: every
# copy before the file-to-file path).
CASES="dsf|$EXPORT $TMP/in.dsf $TMP/o_dsf DSF|dd if=$TMP/in.dsf of=$TMP/p.dsf bs=1M
dsfs|$EXPORT $TMP/ins.dsf $TMP/o_dsfs DSF|dd if=$TMP/ins.dsf of=$TMP/ps.dsf bs=1M
dff|$EXPORT $TMP/in.dff $TMP/o_dff DSDIFF|dd if=$TMP/in.dff of=$TMP/p.dff bs=1M
dffs|$EXPORT $TMP/ins.dff $TMP/o_dffs DSDIFF|dd if=$TMP/ins.dff of=$TMP/ps.dff bs=1M
wsd|$EXPORT $TMP/in.wsd $TMP/o_wsd WSD|dd if=$TMP/in.wsd of=$TMP/p.wsd bs=1M
wsds|$EXPORT $TMP/ins.wsd $TMP/o_wsds WSD|dd if=$TMP/ins.wsd of=$TMP/ps.wsd bs=1M
dsfdff|$EXPORT $TMP/in.dsf $TMP/o_dsfdff DSDIFF|dd if=$TMP/in.dsf of=$TMP/p.dsf bs=1M
dsfdffs|$EXPORT $TMP/ins.dsf $TMP/o_dsfdffs DSDIFF|dd if=$TMP/ins.dsf of=$TMP/ps.dsf bs=1M
tool|$TOOL dsd-copy $TMP/in.dsf $TMP/o_tool/out.dsf|dd if=$TMP/in.dsf of=$TMP/p.dsf bs=1M
toolbuf|$TOOL dsd-copy-buffered $TMP/in.dsf $TMP/o_toolbuf/out.dsf|dd if=$TMP/in.dsf of=$TMP/p.dsf bs=1M
tooldff|$TOOL dsd-copy $TMP/in.dsf $TMP/o_tooldff/out.dff|dd if=$TMP/in.dsf of=$TMP/p.dsf bs=1M
tooldffbuf|$TOOL dsd-copy-buffered $TMP/in.dsf $TMP/o_tooldffbuf/out.dff|dd if=$TMP/in.dsf of=$TMP/p.dsf bs=1M"
for c in $(echo "$CASES" | cut -d'|' -f1); do mkdir -p "$TMP/o_$c"; done

kind() {
    ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels:format=duration -of csv=p=0 "$1" | tr '\n' ' '
}
input_of() {
    case $1 in
        dsf|dsfdff|tool*) echo "$TMP/in.dsf" ;; dff) echo "$TMP/in.dff" ;; wsd) echo "$TMP/in.wsd" ;;
        dsfs|dsfdffs) echo "$TMP/ins.dsf" ;; dffs) echo "$TMP/ins.dff" ;; wsds) echo "$TMP/ins.wsd" ;;
    esac
}

echo "$CASES" | while IFS='|' read -r name ours peer; do
    run_export "${name}_ours" $ours
    run_export "${name}_peer" $peer
    o=$(ls "$TMP/o_$name"/*)
    # Rate and channels equal, lengths within DSF's padded last block (12 ms).
    same=$(printf '%s\n%s\n' "$(kind "$o")" "$(kind "$(input_of "$name")")" | awk -F'[ ,]+' '
        NR == 1 { r = $1; c = $2; d = $NF == "" ? $(NF - 1) : $NF }
        NR == 2 { e = $NF == "" ? $(NF - 1) : $NF; x = d - e; if (x < 0) x = -x; print (r == $1 && c == $2 && x < 0.013) ? 1 : 0 }')
    [ "$same" = 1 ] || { echo "refused: $name: [$(kind "$o")] from [$(kind "$(input_of "$name")")]" >&2; exit 1; }
    rm -f "$TMP/${name}_ours.t" "$TMP/${name}_peer.t"
done

paired_rounds "$ROUNDS" "$CASES" run_export

echo "core $CORE, DSD64 stereo, $SECS s per file ($(stat -c %s "$TMP/in.dsf") bytes of DSF), $ROUNDS paired rounds, whole processes"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); load $LOAD0 at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end; one-minute load through the rounds $(load_range)"
printf '%-40s %8s %8s  %-19s %-19s\n' case "ours cpu" "dd cpu" "cpu ours/dd" "wall ours/dd"
report_line "Lumivex export DSF to DSF"              dsf
report_net  "  net of start-up (less the 1 s run)"   dsf dsfs
report_line "Lumivex export DSDIFF to DSDIFF"        dff
report_net  "  net of start-up (less the 1 s run)"   dff dffs
report_line "Lumivex export WSD to WSD"              wsd
report_net  "  net of start-up (less the 1 s run)"   wsd wsds
report_line "Lumivex export DSF to DSDIFF"           dsfdff
report_net  "  net of start-up (less the 1 s run)"   dsfdff dsfdffs
report_line "Lumivex export DSF 1 s to DSF"          dsfs
report_line "file_convert dsd-copy DSF to DSF"       tool
report_line "  the same through channel buffers"     toolbuf
report_line "file_convert dsd-copy DSF to DSDIFF"    tooldff
report_line "  the same through channel buffers"     tooldffbuf
echo "(cpu: user + system seconds, median; ratios: median of the per-round ratios ours/dd,"
echo " lowest-highest in brackets; below 1 ours costs less; dd copies the same input with bs=1M)"
