#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again: when
# everything is present it does nothing, otherwise it runs apt-get update once.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
    sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "setup: all packages present"
fi

# Tests switch to a Japanese locale; make sure both UTF-8 locales exist.
if command -v locale >/dev/null && ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf8$'; then
    sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo sed -i -E 's/^# *(en_US\.UTF-8 UTF-8|ja_JP\.UTF-8 UTF-8)/\1/' /etc/locale.gen 2>/dev/null || true
    $sudo locale-gen >/dev/null 2>&1 || true
fi
