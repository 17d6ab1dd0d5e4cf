#!/bin/sh
# One page client floods Lumivex with parameter writes while another times
# its own write -> push round trips; prints both medians and the program's
# resident memory before, during and 10 s after the flood.
#   bench/lumivex_write_flood.sh build/release/player/app/main/Lumivex
set -eu
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lumivex_bench_session.sh"
bench_prepare
bench_start "$program"
bench_client "$here/lumivex_write_flood.py"
bench_stop
