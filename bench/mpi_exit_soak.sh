#!/usr/bin/env bash
# Runs prvosito-mpi many times on small targets (9 to 10^7 primes, in turn)
# beside a CPU hog (stress-ng on every processor), with Open MPI's session
# directory where Open MPI puts it (under /tmp) unless --session-dir says
# otherwise, and counts how the runs end: complete with status 0, complete
# with another status (mpirun's "exiting improperly" notice counted apart),
# or incomplete. A complete run must end with status 0; this counts how
# often one does not. On this machine (3 processes), or with --hosts N
# across the N hosts of a bed (tests/harness/hosts_bed.sh; needs root).
#
#   bench/mpi_exit_soak.sh [--runs 50] [--hosts N] [--session-dir DIR] [--dir SCRATCH]
#
# Needs build/prvosito-mpi and stress-ng (Debian package stress-ng).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUNS=50
HOSTS=0
SESSION_DIR=""
SCRATCH="$ROOT/build/bench-mpi-soak"
PRVOSITO_MPI="$ROOT/build/prvosito-mpi"

die() { echo "mpi_exit_soak.sh: $*" >&2; exit 1; }

while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --hosts) HOSTS=$2; shift 2 ;;
    --session-dir) SESSION_DIR=$2; shift 2 ;;
    --dir) SCRATCH=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) die "unknown argument: $1 (try --help)" ;;
  esac
done
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || die "--runs must be a positive integer"
[[ $HOSTS =~ ^[0-9]+$ && $HOSTS -ne 1 ]] || die "--hosts must be 2 or more"
[[ -x $PRVOSITO_MPI ]] || die "build prvosito-mpi first (cmake --build build)"
command -v stress-ng >/dev/null || die "stress-ng not found (apt-get install stress-ng)"
mkdir -p "$SCRATCH"
cd "$SCRATCH"

export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
IN_SESSION_DIR=()
[[ -n $SESSION_DIR ]] && IN_SESSION_DIR=(--mca orte_tmpdir_base "$SESSION_DIR")
if ((HOSTS == 0)); then
  PROCESSES=3
  MPIRUN=(mpirun --oversubscribe --bind-to none --mca btl self,vader --mca oob_tcp_if_include lo)
else
  source "$ROOT/bench/hosts_bed.bash"
  start_hosts_bed pvssoak "$HOSTS"
  PROCESSES=$HOSTS
fi

stress-ng --cpu "$(nproc)" --timeout 3600 >/dev/null 2>&1 &
HOG=$!
trap 'kill "$HOG" 2>/dev/null; wait "$HOG" 2>/dev/null; [[ -n ${BED-} ]] && "$BED_SCRIPT" down "$BED"; rm -f tmp.bin statistika_medzier.txt report.txt errors.txt' EXIT

TARGETS=(9 10 100 1000 10000 100000 1000000 10000000)
clean=0 other_status=0 improper=0 incomplete=0
for ((run = 1; run <= RUNS; ++run)); do
  target=${TARGETS[$(((run - 1) % ${#TARGETS[@]}))]}
  rm -f tmp.bin statistika_medzier.txt
  status=0
  printf '%s\n100\n' "$target" | timeout 300 "${MPIRUN[@]}" "${IN_SESSION_DIR[@]}" -np "$PROCESSES" \
    -x OMP_NUM_THREADS=2 "$PRVOSITO_MPI" >report.txt 2>errors.txt || status=$?
  if ! grep -q '=== HOTOVO ===' report.txt || [[ $(stat -c %s tmp.bin 2>/dev/null) != $((8 * target)) ]]; then
    incomplete=$((incomplete + 1))
    echo "run $run ($target primes): incomplete, status $status" >&2
  elif ((status == 0)); then
    clean=$((clean + 1))
  else
    other_status=$((other_status + 1))
    grep -q 'exiting improperly' errors.txt && improper=$((improper + 1))
    echo "run $run ($target primes): complete, status $status" >&2
  fi
done
printf '%d runs, %s: %d complete with status 0, %d complete with another status (%d "exiting improperly"), %d incomplete\n' \
  "$RUNS" "$( ((HOSTS == 0)) && echo "3 processes on this machine" || echo "$HOSTS hosts of a bed")" \
  "$clean" "$other_status" "$improper" "$incomplete"
