#!/bin/sh
# Our DSD and PCM to PCM conversions beside ffmpeg's DSD decoding (rate / 8,
# short filter) and sox's "rate -v", on one core, in times real time.
# Usage: compare_with_tools.sh <Release build directory>
set -eu
BUILD=${1:?usage: $0 <Release build directory>}
SECONDS_OF_AUDIO=30
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

elapsed() {   # runs "$@" and prints the wall time in seconds
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

# A stereo DSD64 DSF file of the given length (content does not change the speed).
python3 - "$TMP/in.dsf" "$SECONDS_OF_AUDIO" <<'PY'
import os, struct, sys
path, secs = sys.argv[1], int(sys.argv[2])
rate, ch, block = 2822400, 2, 4096
frames = rate * secs
blocks = (frames // 8 + block - 1) // block
data = 12 + blocks * block * ch
with open(path, "wb") as f:
    f.write(b"DSD " + struct.pack("<QQQ", 28, 28 + 52 + data, 0))
    f.write(b"fmt " + struct.pack("<QIIIIIIQII", 52, 1, 0, 2, ch, rate, 1, frames, block, 0))
    f.write(b"data" + struct.pack("<Q", data))
    for _ in range(blocks):
        f.write(os.urandom(block * ch))
PY
sox -n -r 96000 -c 2 -b 32 -e floating-point "$TMP/in96.f32" synth "$SECONDS_OF_AUDIO" sine 997 vol 0.5

t=$(elapsed taskset -c 0 ffmpeg -v error -threads 1 -i "$TMP/in.dsf" -f f32le -y "$TMP/out.raw")
echo "ffmpeg DSD64 stereo to 352.8 kHz:  $(echo "$SECONDS_OF_AUDIO / $t" | bc -l | cut -c1-6) x real time"
t=$(elapsed taskset -c 0 sox -t f32 -r 96000 -c 2 "$TMP/in96.f32" -t f32 -r 44100 "$TMP/out44.f32" rate -v)
echo "sox rate -v 96 to 44.1 kHz stereo: $(echo "$SECONDS_OF_AUDIO / $t" | bc -l | cut -c1-6) x real time"
taskset -c 0 "$BUILD/shared/dsp/converters/dsp_converters_bench" \
    --benchmark_filter='DSD64_To_176k|DSD64_To_88k|96k_To_44k' --benchmark_min_time=0.5 2>/dev/null |
    awk '/^BM_/ { for (i = 1; i <= NF; ++i) if ($i ~ /^xRealTime=/) { sub("xRealTime=", "", $i); sub("/s", "", $i); printf "ours %-22s %s x real time\n", $1, $i } }'
