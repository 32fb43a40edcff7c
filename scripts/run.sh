#!/usr/bin/env bash
# Sets up and builds the two programs, then starts build/prvosito in FOLDER
# (default: the folder this is called from; it is created when missing), so
# that its results land there and not in the repository. The program asks
# its two questions on this terminal, or reads the answers from a pipe.
#
#   scripts/run.sh [FOLDER]
set -euo pipefail

usage="Pouzitie: scripts/run.sh [PRIECINOK]"
case "${1-}" in
    -h | --help)
        echo "$usage"
        exit 0
        ;;
    # An option is never taken for a folder's name: ./-name names such a folder.
    -*)
        echo "Chyba: neznamy argument '$1'." >&2
        echo "$usage" >&2
        exit 1
        ;;
esac
if (($# > 1)); then
    echo "$usage" >&2
    exit 1
fi
folder="${1:-$PWD}"
repository="$(cd "$(dirname "$0")/.." && pwd)"

# The build's messages go to standard error and it reads nothing, so that
# piped answers reach the program and its standard output holds only the run.
"$repository/scripts/build.sh" </dev/null >&2
mkdir -p -- "$folder"
cd -- "$folder"
exec "$repository/build/prvosito"
