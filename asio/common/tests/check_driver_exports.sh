#!/bin/sh
# Lists the dynamic symbols a driver's shared object defines and fails unless
# they are exactly the four entry points hosts and the registration tool use.
set -eu
driver="$1"
expected="DllCanUnloadNow
DllGetClassObject
DllRegisterServer
DllUnregisterServer"
defined=$(nm -D --defined-only "$driver" | awk '{print $NF}' | sort -u)
if [ "$defined" != "$expected" ]; then
    echo "$driver defines other symbols than its entry points:" >&2
    printf '%s\n' "$defined" | grep -vxF "$expected" | head -n 40 >&2
    exit 1
fi
echo "$driver: only its entry points"
