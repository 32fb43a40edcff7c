#!/usr/bin/env bash
# A run killed and continued: prvosito N on every worker is killed with
# SIGKILL at a random moment of its run, then continued with
# `prvosito --pokracuj` (itself killed again at random with the same odds,
# until one continuation ends); the pair it publishes must be
# byte-identical (cksum) to that of an uninterrupted run, and nothing else
# may be left in the folder. Prints, per trial, the moment of the kill, the
# time from the first start to the end, and the uninterrupted run's time
# measured alternately.
#
#   bench/resume_kills.sh [--target 1000000000] [--trials 20] [--dir SCRATCH] [--seed 1]
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TARGET=1000000000 TRIALS=20 SCRATCH="$ROOT/build/bench-scratch" SEED=1
PRVOSITO="$ROOT/build/prvosito"

die() { echo "resume_kills.sh: $*" >&2; exit 1; }

while [[ $# -gt 0 ]]; do
  case "$1" in
    --target) TARGET=$2; shift 2 ;;
    --trials) TRIALS=$2; shift 2 ;;
    --dir) SCRATCH=$2; shift 2 ;;
    --seed) SEED=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) die "unknown argument: $1 (try --help)" ;;
  esac
done
[[ -x $PRVOSITO ]] || die "build/prvosito is missing (scripts/build.sh)"
mkdir -p "$SCRATCH"
SCRATCH=$(cd "$SCRATCH" && pwd)
RANDOM=$SEED

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# An uninterrupted run in `$1`; prints its wall time.
uninterrupted() {
  rm -rf "$1" && mkdir -p "$1" && sync
  local start; start=$(now)
  (cd "$1" && "$PRVOSITO" "$TARGET" >/dev/null)
  seconds "$start" "$(now)"
}

reference="$SCRATCH/reference"
span=$(uninterrupted "$reference")
sums=$(cd "$reference" && cksum tmp.bin statistika_medzier.txt | awk '{ print $1, $2 }')
echo "uninterrupted: $span s"
failures=0
for ((trial = 1; trial <= TRIALS; ++trial)); do
  run="$SCRATCH/killed"
  rm -rf "$run" && mkdir -p "$run" && sync
  kill_at=$(awk -v r="$RANDOM" -v s="$span" 'BEGIN { printf "%.2f", r / 32768 * s }')
  start=$(now)
  (cd "$run" && exec "$PRVOSITO" "$TARGET" >/dev/null 2>&1) & pid=$!
  sleep "$kill_at"; kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
  continuations=0
  while :; do
    ((++continuations))
    (cd "$run" && exec "$PRVOSITO" --pokracuj >/dev/null 2>&1) & pid=$!
    if ((RANDOM % 4 == 0)); then
      sleep "$(awk -v r="$RANDOM" -v s="$span" 'BEGIN { printf "%.2f", r / 32768 * s / 2 }')"
      kill -KILL "$pid" 2>/dev/null || true
    fi
    status=0; wait "$pid" || status=$?
    ((status == 0)) && break
    ((status == 3)) && break  # nothing to continue: the first run had finished before the kill
    ((continuations < 10)) || break
  done
  total=$(seconds "$start" "$(now)")
  fresh=$(uninterrupted "$SCRATCH/fresh")
  got=$(cd "$run" && cksum tmp.bin statistika_medzier.txt 2>/dev/null | awk '{ print $1, $2 }' || true)
  left=$(cd "$run" && ls -A | grep -vx -e tmp.bin -e statistika_medzier.txt || true)
  verdict=ok
  [[ $got == "$sums" && -z $left ]] || { verdict=MISMATCH; ((++failures)); }
  echo "trial $trial: killed at $kill_at s, $continuations continuation(s), $total s in all; uninterrupted $fresh s; $verdict${left:+ (left: $left)}"
done
rm -rf "$reference" "$SCRATCH/killed" "$SCRATCH/fresh"
((failures == 0)) || die "$failures trial(s) did not end with the uninterrupted run's pair and nothing else"
echo "all $TRIALS trials ended with the uninterrupted run's pair and nothing else"
