# Sourced by the paired comparison scripts, after they set TMP (a private
# temporary folder) and PIN (the taskset prefix that pins a run to its core).
#
# timed NAME CMD...: runs one command, pinned, and appends "wall cpu" in
# seconds to $TMP/NAME.t: the CPU time (user + system) comes from the child's
# resource usage, to the microsecond (GNU time prints hundredths, too coarse
# for the short cases). Standard output is dropped; a failing command stops
# the script with its standard error.
cat > "$TMP/timer.py" <<'PY'
import os, sys, time
start = time.perf_counter()
pid = os.fork()
if pid == 0:
    fd = os.open(os.devnull, os.O_WRONLY)
    os.dup2(fd, 1)
    err = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.dup2(err, 2)
    try:
        os.execvp(sys.argv[2], sys.argv[2:])
    finally:
        os._exit(127)
_, status, usage = os.wait4(pid, 0)
wall = time.perf_counter() - start
if os.waitstatus_to_exitcode(status) != 0:
    sys.exit(1)
print("%.6f %.6f" % (wall, usage.ru_utime + usage.ru_stime))
PY
timed() {
    out=$1
    shift
    if ! $PIN python3 "$TMP/timer.py" "$TMP/err.out" "$@" >> "$TMP/$out.t" < /dev/null; then
        echo "failed: $*" >&2
        cat "$TMP/err.out" >&2
        exit 1
    fi
}

# paired_rounds ROUNDS CASES [RUNNER]: ROUNDS rounds over CASES (lines of
# "name|ours|peer"; peer "-" for none), each pair in alternating order so that
# both sides meet the same load; RUNNER (default `timed`) runs one side. The
# one-minute load average is noted at the start of every round (load_range).
paired_rounds() {
    runner=${3:-timed}
    for round in $(seq "$1"); do
        cut -d' ' -f1 /proc/loadavg >> "$TMP/loads"
        echo "$2" | while IFS='|' read -r name ours peer; do
            if [ "$peer" = - ]; then
                $runner "${name}_ours" $ours
            elif [ $((round % 2)) = 1 ]; then
                $runner "${name}_ours" $ours
                $runner "${name}_peer" $peer
            else
                $runner "${name}_peer" $peer
                $runner "${name}_ours" $ours
            fi
        done
    done
}

# stats FILE COLUMN: "median min max" of a column of numbers.
stats() { awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.4f %.4f %.4f\n", m, v[1], v[NR] }'; }
# ratios NAME COLUMN: the per-round ratios ours/peer of a column, as stats.
ratios() { paste -d ' ' "$TMP/$1_ours.t" "$TMP/$1_peer.t" | awk -v c="$2" '{ print $c / $(c + 2) }' > "$TMP/ratio"; stats "$TMP/ratio" 1; }
# load_range: "lowest-highest (N readings)" of the one-minute load averages
# paired_rounds noted, with the one read now.
load_range() {
    cut -d' ' -f1 /proc/loadavg >> "$TMP/loads"
    sort -g "$TMP/loads" | awk '{ v[NR] = $1 } END { printf "%s-%s (%d readings)", v[1], v[NR], NR }'
}

# tone_wav FILE SECONDS: the common input, a 997 Hz tone at -6 dB with a
# little noise, 44.1 kHz 24-bit stereo (a plain tone where sox lacks the mix).
tone_wav() {
    sox -n -r 44100 -c 2 -b 24 "$1" synth "$2" sine 997 synth "$2" whitenoise mix vol 0.5 2>/dev/null \
        || sox -n -r 44100 -c 2 -b 24 "$1" synth "$2" sine 997 vol 0.5
}

# run_export NAME CMD...: `timed`, after the case's output folder $TMP/o_CASE
# is emptied (an export never replaces a file).
run_export() {
    case $1 in *_ours) rm -f "$TMP/o_${1%_ours}"/* ;; esac
    timed "$@"
}

# report_line LABEL NAME: one table row, the median CPU of each side and the
# paired CPU and wall ratios with their spread.
report_line() {
    oc=$(stats "$TMP/$2_ours.t" 2 | cut -d' ' -f1) pc=$(stats "$TMP/$2_peer.t" 2 | cut -d' ' -f1)
    cr=$(ratios "$2" 2 | awk '{ printf "%.2f (%.2f-%.2f)", $1, $2, $3 }')
    wr=$(ratios "$2" 1 | awk '{ printf "%.2f (%.2f-%.2f)", $1, $2, $3 }')
    printf '%-40s %8.4f %8.4f  %-19s %-19s\n' "$1" "$oc" "$pc" "$cr" "$wr"
}
# report_net LABEL NAME SHORT: the row of NAME less the case SHORT (the same
# work on a 1 s file), which takes off each side's start-up.
report_net() {
    o=$(stats "$TMP/$2_ours.t" 2 | cut -d' ' -f1) os=$(stats "$TMP/$3_ours.t" 2 | cut -d' ' -f1)
    p=$(stats "$TMP/$2_peer.t" 2 | cut -d' ' -f1) ps=$(stats "$TMP/$3_peer.t" 2 | cut -d' ' -f1)
    awk -v l="$1" -v o="$o" -v os="$os" -v p="$p" -v ps="$ps" 'BEGIN {
        printf "%-40s %8.4f %8.4f  %-19.2f %-19s\n", l, o - os, p - ps, (o - os) / (p - ps), "-" }'
}

# vector_widths: the widths of vector kernels this processor runs, widest
# first, as FILE_CONVERT_ISA names them (avx512 needs F, VL, DQ and BW).
vector_widths() {
    w=sse2
    grep -qw avx2 /proc/cpuinfo && w="avx2 $w"
    if grep -qw avx512f /proc/cpuinfo && grep -qw avx512vl /proc/cpuinfo && grep -qw avx512dq /proc/cpuinfo \
        && grep -qw avx512bw /proc/cpuinfo; then
        w="avx512 $w"
    fi
    echo "$w"
}
# width_label WIDTH: how the tables name a width, with its lanes.
width_label() {
    case $1 in avx512) echo "AVX-512 (16 lanes)" ;; avx2) echo "AVX2 (8 lanes)" ;; *) echo "SSE2 (4-lane registers)" ;; esac
}
