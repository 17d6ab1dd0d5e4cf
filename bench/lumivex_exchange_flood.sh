#!/bin/sh
# Another local user (uid 65534) holds many open TCP sockets, which grow the
# system's socket tables, and sends wrong one-time codes to POST /session,
# while the owner times GET / of the page; prints the owner's medians quiet
# and under the flood, and what the flood cost the other user. Past 20 wrong
# codes within 10 s each is answered a second late, so CODES beyond 20 add a
# second each. Run as root.
#   bench/lumivex_exchange_flood.sh build/release/player/app/main/Lumivex [SOCKETS] [CODES]
set -eu
program=$(realpath "$1")
sockets=${2:-10000}
codes=${3:-20}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lumivex_bench_session.sh"
bench_flood "$program" "$here/lumivex_exchange_flood.py" "$sockets" "$codes"
