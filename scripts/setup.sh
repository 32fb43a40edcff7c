#!/usr/bin/env bash
# Installs what building and testing need on Debian, and only what is
# missing: `dpkg -s` asks about each package first, so on a machine that has
# everything this does nothing and needs no network or root. sudo is used
# when not running as root. run.sh and test.sh start with this.
set -euo pipefail

packages=(cmake g++ make libgtest-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
((${#missing[@]})) || exit 0

as_root=()
if [[ "$(id -u)" -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
        echo "Chyba: chybaju balicky ${missing[*]}; nainstaluj ich ako root (apt-get install ${missing[*]})." >&2
        exit 1
    fi
    as_root=(sudo)
fi
echo "Instalujem chybajuce balicky: ${missing[*]}" >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
