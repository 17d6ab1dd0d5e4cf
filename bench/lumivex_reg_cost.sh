#!/bin/sh
# What one lumivex-reg command costs as a whole process, pinned to one core:
# `import` of an export of N DWORD values into an empty store, `query` of the
# key to /dev/null, `export` of it to a file and `delete KEY /va /f` (on a
# store made anew, untimed). Wall and CPU (user + system) of each process,
# median and lowest-highest of ROUNDS runs; the commands take turns within
# each round, so they meet the same load.
# Usage: lumivex_reg_cost.sh CORE [RELEASE_BUILD_DIR] [ROUNDS] [VALUES...]
set -eu
CORE=${1:?usage: $0 CORE [RELEASE_BUILD_DIR] [ROUNDS] [VALUES...]}
BUILD=${2:-build/release}
ROUNDS=${3:-5}
shift $(($# < 3 ? $# : 3))
[ $# -gt 0 ] || set -- 20000 100000
REG="$BUILD/platform/registry/lumivex-reg"
[ -x "$REG" ] || REG=$(find "$BUILD" -name lumivex-reg -type f -perm -u+x | head -1)
[ -x "$REG" ] || { echo "lumivex-reg is missing: build the target lumivex-reg in Release" >&2; exit 2; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
PIN="taskset -c $CORE"
KEY='HKEY_CURRENT_USER\LumivexSettings3\Bench'
. "$(dirname "$0")/paired_timer.sh"

# reg N ARGS...: the tool on the store of N values, timed as case NAME.
store() { LUMIVEX_CONFIG_DIR="$TMP/config$1"; export LUMIVEX_CONFIG_DIR; }
for n in "$@"; do
    awk -v n="$n" -v k="$KEY" 'BEGIN { printf "Windows Registry Editor Version 5.00\n\n[%s]\n", k
        for (i = 0; i < n; ++i) printf "\"Value%d\"=dword:%08x\n", i, i }' > "$TMP/values$n.reg"
done
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); core $CORE; load $(cut -d' ' -f1-3 /proc/loadavg) at the start"
for round in $(seq "$ROUNDS"); do
    cut -d' ' -f1 /proc/loadavg >> "$TMP/loads"
    for n in "$@"; do
        store "$n"
        rm -rf "$LUMIVEX_CONFIG_DIR"
        timed "import$n" "$REG" import "$TMP/values$n.reg"
        timed "query$n" "$REG" query "$KEY"
        timed "export$n" "$REG" export "$KEY" "$TMP/out$n.reg"
        timed "delete$n" "$REG" delete "$KEY" /va /f
    done
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg) at the end; one-minute load through the rounds $(load_range)"
printf '%-22s %-26s %s\n' command "wall s (median, low-high)" "cpu s (median, low-high)"
for n in "$@"; do
    for c in import query export delete; do
        printf '%-22s %-26s %s\n' "$c $n values" "$(stats "$TMP/$c$n.t" 1 | awk '{ printf "%.3f (%.3f-%.3f)", $1, $2, $3 }')" \
            "$(stats "$TMP/$c$n.t" 2 | awk '{ printf "%.3f (%.3f-%.3f)", $1, $2, $3 }')"
    done
done
