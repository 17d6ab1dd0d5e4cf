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
