#!/bin/sh
# Another local user (uid 65534) floods Lumivex's server, each way in turn,
# while the owner times the page (curl's time_total of GET /); prints the
# owner's median and slowest load quiet and under each flood. Run as root.
#   bench/lumivex_floods.sh build/release/player/app/main/Lumivex [FLOODS] [SECONDS]
# FLOODS: exchanges (16 threads of wrong codes to POST /session), silent
# (32,000 connections that send nothing), held (page requests whose
# connections are kept open after their answer), or several as
# "exchanges,silent,held" (the default); SECONDS each (default 20).
set -eu
program=$(realpath "$1")
floods=${2:-exchanges,silent,held}
seconds=${3:-20}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lumivex_bench_session.sh"
bench_flood "$program" "$here/lumivex_floods.py" "$floods" "$seconds"
