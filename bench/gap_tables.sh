#!/usr/bin/env bash
# The gap tables against the exact gaps: warm wall times of
# prvosito-kontrola --rekordy, --prve-vyskyty and --medzery on one prime
# file, alternated round by round so that drift hits all three alike.
#
#   bench/gap_tables.sh [--rounds 5] [--threads T] FILE
#
# Warm means the file is in the page cache: one untimed pass of --medzery
# reads it first, so the file must fit in memory (8 GB for 10^9 primes).
# Every option reads the file once, in parallel; the tables are meant to
# take no longer than --medzery. The table gives each option's median and
# range over the rounds, in seconds, and its median ratio to --medzery of
# the same round; the last lines show --rekordy's table and size, to be
# compared with the published maximal gaps.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CHECKER="$ROOT/build/prvosito-kontrola"
ROUNDS=5
THREADS=$(nproc)
while [[ $# -gt 1 ]]; do
    case "$1" in
        --rounds) ROUNDS=$2; shift 2 ;;
        --threads) THREADS=$2; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 1 ;;
    esac
done
[[ $# -eq 1 ]] || { echo "usage: bench/gap_tables.sh [--rounds R] [--threads T] FILE" >&2; exit 1; }
FILE=$1
OPTIONS=(--medzery --rekordy --prve-vyskyty)

# The wall time of one run in seconds, its output thrown away.
wall_time() {
    local start end
    start=$(date +%s.%N)
    OMP_NUM_THREADS=$THREADS "$CHECKER" "$1" "$FILE" > /dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

OMP_NUM_THREADS=$THREADS "$CHECKER" --medzery "$FILE" > /dev/null  # into the page cache
declare -A TIMES RATIOS
for ((round = 1; round <= ROUNDS; round++)); do
    declare -A this_round=()
    for option in "${OPTIONS[@]}"; do
        this_round[$option]=$(wall_time "$option")
        TIMES[$option]+="${this_round[$option]} "
    done
    for option in "${OPTIONS[@]}"; do
        RATIOS[$option]+="$(echo "${this_round[$option]} / ${this_round[--medzery]}" | bc -l) "
    done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
range() { tr ' ' '\n' | grep . | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo, hi }'; }
printf '%-16s %10s %14s %10s\n' option median_s range_s vs_medzery
for option in "${OPTIONS[@]}"; do
    printf '%-16s %10.3f %14s %10.3f\n' "$option" "$(median <<< "${TIMES[$option]}")" \
        "$(range <<< "${TIMES[$option]}")" "$(median <<< "${RATIOS[$option]}")"
done
echo "$THREADS threads, $ROUNDS rounds, $(stat -c %s "$FILE") bytes"
OMP_NUM_THREADS=$THREADS "$CHECKER" --rekordy "$FILE" | tail -n 3
echo "maximal gaps: $(($(OMP_NUM_THREADS=$THREADS "$CHECKER" --rekordy "$FILE" | wc -l) - 1))"
