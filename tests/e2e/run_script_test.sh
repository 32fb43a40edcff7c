#!/usr/bin/env bash
# scripts/run.sh's options: --help and -h answer with the usage and status 0,
# an unknown option is refused with status 1; neither builds anything nor
# makes a folder of the option's name.
#
#   run_script_test.sh REPOSITORY
set -euo pipefail
run_sh="$1/scripts/run.sh"
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

for help in --help -h; do
    out=$(bash "$run_sh" "$help") || fail "$help ended with status $?"
    [[ $out == "Pouzitie: scripts/run.sh [PRIECINOK]" ]] || fail "$help printed '$out'"
done
status=0
err=$(bash "$run_sh" --bogus 2>&1 >/dev/null) || status=$?
((status == 1)) || fail "--bogus ended with status $status"
[[ $err == *"Chyba: neznamy argument '--bogus'."* ]] || fail "--bogus said '$err'"
[[ -z $(ls -A) ]] || fail "the folder holds $(ls -A)"
echo "run.sh options: ok"
