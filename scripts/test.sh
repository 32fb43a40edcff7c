#!/usr/bin/env bash
# Sets up, builds everything and runs every test; CI runs exactly this.
# It takes no arguments, so that nothing typed after it (--help, a test's
# name) starts the whole build and every test by mistake.
set -euo pipefail
cd "$(dirname "$0")/.."

usage="Pouzitie: scripts/test.sh
          scripts/test.sh -h | --help"
if (($#)); then
    case "$1" in
        -h | --help)
            echo "$usage

Nainstaluje, co chyba, zostavi vsetko do build/ (programy, prvosito-mpi, ak je
MPI, a testy) a spusti vsetky testy. Jeden test po zostaveni:
  ctest --test-dir build -R NAZOV --output-on-failure"
            exit 0
            ;;
        *)
            echo "Chyba: neznamy argument '$1'." >&2
            echo "$usage" >&2
            exit 1
            ;;
    esac
fi

./scripts/build.sh --test
ctest --test-dir build --output-on-failure
