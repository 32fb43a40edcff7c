#!/usr/bin/env bash
# Sets up and builds the two programs, then starts build/prvosito in the
# folder this is called from, or in the one -C names (created when
# missing), so that its results land there and not in the repository.
# Without a job the program asks its two questions on this terminal, or
# reads the answers from a pipe; a job's arguments go to it as they are.
#
#   scripts/run.sh [-C FOLDER] [--fsync] [COUNT [PERCENT]]
#
# The build is quiet: its output is shown only when it fails, and a first
# build says in one line that it is building, so that an up-to-date build
# adds nothing to the run's console.
set -euo pipefail

usage="Pouzitie: scripts/run.sh [-C PRIECINOK] [--fsync] [POCET [PERCENTO]]
          scripts/run.sh -h | --help"
help="$usage

Nainstaluje, co chyba, zostavi build/prvosito a build/prvosito-kontrola a
spusti build/prvosito v aktualnom priecinku, alebo v PRIECINKU za -C (ak
chyba, vytvori ho). Bez POCTU sa program pyta; --fsync, POCET a PERCENTO
dostane program tak, ako su (pozri build/prvosito --help). Zostavenie
nevypisuje nic, iba ked zlyha."

refuse() {
    echo "Chyba: $1" >&2
    echo "$usage" >&2
    exit 1
}

folder="$PWD"
job=()
while (($#)); do
    case "$1" in
        -h | --help)
            echo "$help"
            exit 0
            ;;
        -C)
            [[ -n ${2-} ]] || refuse "-C potrebuje nazov priecinka."
            folder="$2"
            shift
            ;;
        # The job's words: prvosito reads and refuses them itself, a
        # negative count included, so that its refusals read the same here.
        --fsync | -[0-9]* | [!-]* | "") job+=("$1") ;;
        *) refuse "neznamy argument '$1'." ;;
    esac
    shift
done
repository="$(cd "$(dirname "$0")/.." && pwd)"

# setup.sh speaks for itself (an install takes a while, and sudo may ask
# for a password); build.sh calls it again, which then finds everything.
# Neither reads anything, so that piped answers reach the program, and
# their messages go to standard error, so that the program's standard
# output holds only the run.
build_quietly() {
    "$repository/scripts/setup.sh" </dev/null >&2
    if [[ ! -x $repository/build/prvosito || ! -x $repository/build/prvosito-kontrola ]]; then
        echo "Zostavujem build/prvosito a build/prvosito-kontrola..." >&2
    fi
    local log status=0
    log="$(mktemp)"
    "$repository/scripts/build.sh" </dev/null >"$log" 2>&1 || status=$?
    if ((status != 0)); then
        cat -- "$log" >&2
        rm -f -- "$log"
        echo "Chyba: zostavenie zlyhalo (stav $status)." >&2
        exit 1
    fi
    rm -f -- "$log"
}

build_quietly
mkdir -p -- "$folder"
cd -- "$folder"
exec "$repository/build/prvosito" "${job[@]}"
