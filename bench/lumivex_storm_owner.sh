#!/bin/sh
# Another client's storm of hostile writes to the song menu's and the song
# list's parameters, and what the owner's page, connected all along, meets:
# its round trip through the program's main thread (a menu refresh asked ->
# the menu's new list pushed) quiet, during the storm and after it, as a
# ratio to quiet; once the flooder has gone, how long the program's CPU stays
# busy. Then a second storm, and at once after it the owner's choose + Play
# (beside the same quiet) and its quit. RUNS times (default 3), each against
# a fresh Lumivex with four songs; SECONDS (default 3) of each storm.
# STORM_LONG_TEXT sets the length of the long text among the hostile values
# (default 70000 characters).
#   bench/lumivex_storm_owner.sh build/release/player/app/main/Lumivex [RUNS] [SECONDS]
set -eu
program=$(realpath "$1")
runs=${2:-3}
seconds=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lumivex_bench_session.sh"
bench_prepare
bench_songs
bench_each_run "$runs" "$program" "$here/lumivex_storm_owner.py" "$seconds"
