#!/usr/bin/env bash
# Times prvosito-mpi against prvosito with the same number of workers.
#
# On this one machine (the default): prvosito on W workers, prvosito-mpi as
# 3 processes of W/3 workers and as W processes of 1, the 3 processes once
# more with Open MPI's session directory where Open MPI puts it by default
# (under /tmp), and the launch cost of mpirun for 3 and for W processes
# (prvosito-mpi --version: start, MPI_Init, finalize).
# Every MPI contestant but that one keeps Open MPI's session directory in
# --session-dir (default /dev/shm), as on a cluster, where it is on a disk
# of the node's own and the result on the shared file system: on one
# machine whose /tmp shares the disk with the 8 GB result, mpirun's
# clean-up there waits behind the result's write-back.
#
# With --hosts N, across N hosts of a bed (tests/harness/hosts_bed.sh: network
# namespaces on a bridge, TCP only, each host's session directory in memory
# of its own, as on a node's own disk, unless HOSTS_BED_SESSION=disk; the
# result folder shared; needs root): prvosito on
# W workers, prvosito-mpi as one process of W/N workers on each host with
# no Open MPI option beyond the cluster's own (hosts, transports,
# launcher), and the launch cost on the N hosts.
#
# Rounds alternate the contestants, each run after a sync and a pause that
# lets the disk settle, and each round starts one contestant later, so
# that none always follows the same one (a run right after another's 8 GB
# is slower, whatever it is); the table shows medians of wall time, CPU
# time (user and system, of every process) and peak memory (the largest
# process's), and the wall time's ratio to prvosito's. The goal: 3
# processes (or N hosts) within 1.1x of prvosito plus their launch cost.
#
# With --slurm, as Slurm starts it, on a Slurm bed of 3 hosts
# (tests/harness/slurm_bed.sh: the hosts of a hosts bed with munge,
# slurmctld and a slurmd each, W/3 CPUs a node; needs root):
# `srun -N3 -n3 -c W/3 --mpi=pmix prvosito-mpi N` against prvosito on W
# workers, and srun's launch of the same step (prvosito-mpi --version).
# time(1) counts srun's CPU time there, not the step's processes
# (slurmd's children).
#
# With --writes-at-once "T...", across hosts, the job runs once more for
# each T with PRVOSITO_MPI_WRITES_AT_ONCE=T, the cluster's setting of the
# writes that may run at once across all its processes.
#
#   bench/mpi_run.sh [--target 1000000000] [--workers $(nproc)] [--rounds 3] [--settle 10]
#                    [--session-dir /dev/shm] [--hosts N | --slurm] [--writes-at-once "T..."] [--dir SCRATCH]
#
# Needs build/prvosito and build/prvosito-mpi (cmake finds MPI), munge and
# Slurm for --slurm (scripts/setup.sh --test), and
# /usr/bin/time (Debian package time); a 10^9 target writes 8 GB, deleted
# after every run.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TARGET=1000000000
WORKERS=$(nproc)
ROUNDS=3
SETTLE=10
SESSION_DIR=/dev/shm
HOSTS=0
SLURM=0
WRITES_AT_ONCE=""
SCRATCH="$ROOT/build/bench-mpi-scratch"
PRVOSITO="$ROOT/build/prvosito"
PRVOSITO_MPI="$ROOT/build/prvosito-mpi"

die() { echo "mpi_run.sh: $*" >&2; exit 1; }

while [[ $# -gt 0 ]]; do
  case "$1" in
    --target) TARGET=$2; shift 2 ;;
    --workers) WORKERS=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    --settle) SETTLE=$2; shift 2 ;;
    --session-dir) SESSION_DIR=$2; shift 2 ;;
    --hosts) HOSTS=$2; shift 2 ;;
    --slurm) SLURM=1; shift ;;
    --writes-at-once) WRITES_AT_ONCE=$2; shift 2 ;;
    --dir) SCRATCH=$2; shift 2 ;;
    -h|--help) sed -n '2,50p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) die "unknown argument: $1 (try --help)" ;;
  esac
done
[[ $TARGET =~ ^[1-9][0-9]*$ ]] || die "bad target: $TARGET"
[[ $HOSTS =~ ^[0-9]+$ && $HOSTS -ne 1 ]] || die "--hosts must be 2 or more"
((SLURM == 0 || HOSTS == 0)) || die "--slurm makes a bed of its own: no --hosts with it"
SPLIT_BY=$((HOSTS > 0 ? HOSTS : 3))
[[ $WORKERS =~ ^[1-9][0-9]*$ && $((WORKERS % SPLIT_BY)) -eq 0 ]] || die "--workers must be a positive multiple of $SPLIT_BY"
[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || die "--rounds must be a positive integer"
[[ $SETTLE =~ ^[0-9]+$ ]] || die "--settle must be a number of seconds"
[[ -x $PRVOSITO && -x $PRVOSITO_MPI ]] || die "build prvosito and prvosito-mpi first (cmake --build build)"
command -v mpirun >/dev/null || die "mpirun not found (apt-get install openmpi-bin)"
[[ -x /usr/bin/time ]] || die "/usr/bin/time not found (apt-get install time)"
[[ -d $SESSION_DIR && -w $SESSION_DIR ]] || die "--session-dir $SESSION_DIR is not a writable folder"
mkdir -p "$SCRATCH"
cd "$SCRATCH"

# Root may run mpirun only with these; set for this script's children alone.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
unset OMP_THREAD_LIMIT OMP_DYNAMIC
# One machine: local transports, and no binding, so that each process's
# workers may use every core (mpirun binds 2 processes to one core each).
MPIRUN=(mpirun --oversubscribe --bind-to none --mca btl self,vader --mca oob_tcp_if_include lo)
IN_SESSION_DIR=(--mca orte_tmpdir_base "$SESSION_DIR")
# Wall, user and system seconds and the peak resident kB; time(1) counts
# the CPU time of every process it waited for, mpirun's ranks included.
TIMED=(/usr/bin/time -f '%e %U %S %M' -o timing.txt)

run_prvosito() { printf '%s\n100\n' "$TARGET" | OMP_NUM_THREADS=$WORKERS "${TIMED[@]}" "$PRVOSITO" >report.txt; }
# Open MPI 4.1's mpirun sometimes takes a process that has finalized for
# one that exited improperly and ends with status 1; the run is complete
# then (its report is there), and the time counts, with a note.
run_mpi() {
  local processes=$1 workers=$2
  shift 2
  printf '%s\n100\n' "$TARGET" | "${TIMED[@]}" "${MPIRUN[@]}" "$@" -np "$processes" \
    -x OMP_NUM_THREADS="$workers" "$PRVOSITO_MPI" >report.txt 2>mpirun-errors.txt && return
  grep -q '=== HOTOVO ===' report.txt || die "prvosito-mpi failed: $(cat mpirun-errors.txt)"
  echo "note: mpirun ended with an error after a complete run ($(grep -c improperly mpirun-errors.txt) 'exiting improperly')" >&2
}
launch() { "${TIMED[@]}" "${MPIRUN[@]}" "${IN_SESSION_DIR[@]}" -np "$1" "$PRVOSITO_MPI" --version >/dev/null; }

SPLIT=$((WORKERS / SPLIT_BY))
if ((SLURM)); then
  # What a killed earlier benchmark left goes first, the bed at the end.
  SLURM_BED_SCRIPT="$ROOT/tests/harness/slurm_bed.sh"
  why=$("$SLURM_BED_SCRIPT" check)
  [[ -z $why ]] || die "no Slurm bed here: $why"
  BED="${TMPDIR:-/tmp}/pvsbenchslurm$$"
  "$SLURM_BED_SCRIPT" sweep pvsbenchslurm
  trap '"$SLURM_BED_SCRIPT" down "$BED"' EXIT
  "$SLURM_BED_SCRIPT" up "$BED" "$SPLIT" h1 h2 h3
  # Slurm passes this environment on to the step: prvosito-mpi on PATH,
  # and each process's workers what -c gave its task.
  export PATH="$(dirname "$PRVOSITO_MPI"):$PATH"
  STEP=("$SLURM_BED_SCRIPT" run "$BED" h1 env -u OMP_NUM_THREADS srun -N3 -n3 -c"$SPLIT" --mpi=pmix "$PRVOSITO_MPI")
  NAMES=("prvosito ${WORKERS}" "srun 3x${SPLIT}" "launch srun 3")
  RESULT_CONTESTANTS=2 LAUNCH=2 SETTINGS_FROM=3
  contestant() {
    case $1 in
      0) run_prvosito ;;
      1) "${TIMED[@]}" "${STEP[@]}" "$TARGET" 100 </dev/null >report.txt ;;
      2) "${TIMED[@]}" "${STEP[@]}" --version </dev/null >/dev/null ;;
    esac
  }
elif ((HOSTS == 0)); then
  NAMES=("prvosito ${WORKERS}" "mpi 3x${SPLIT}" "mpi ${WORKERS}x1" "mpi 3x${SPLIT} /tmp" "launch 3" "launch ${WORKERS}")
  RESULT_CONTESTANTS=4 LAUNCH=4 SETTINGS_FROM=6
  contestant() {
    case $1 in
      0) run_prvosito ;;
      1) run_mpi 3 "$SPLIT" "${IN_SESSION_DIR[@]}" ;;
      2) run_mpi "$WORKERS" 1 "${IN_SESSION_DIR[@]}" ;;
      3) run_mpi 3 "$SPLIT" ;;
      4) launch 3 ;;
      5) launch "$WORKERS" ;;
    esac
  }
else
  # What a killed earlier benchmark left goes first, the bed at the end.
  source "$ROOT/bench/hosts_bed.bash"
  start_hosts_bed pvsbench "$HOSTS"
  trap '"$BED_SCRIPT" down "$BED"' EXIT
  IN_SESSION_DIR=()
  NAMES=("prvosito ${WORKERS}" "mpi ${HOSTS}h x${SPLIT}" "launch ${HOSTS}h")
  TOTALS=($WRITES_AT_ONCE)
  for total in "${TOTALS[@]}"; do
    [[ $total =~ ^[1-9][0-9]*$ ]] || die "--writes-at-once takes positive numbers"
    NAMES+=("mpi ${HOSTS}h T=$total")
  done
  RESULT_CONTESTANTS=2 LAUNCH=2 SETTINGS_FROM=3
  contestant() {
    case $1 in
      0) run_prvosito ;;
      1) run_mpi "$HOSTS" "$SPLIT" ;;
      2) launch "$HOSTS" ;;
      *) run_mpi "$HOSTS" "$SPLIT" -x PRVOSITO_MPI_WRITES_AT_ONCE="${TOTALS[$1 - 3]}" ;;
    esac
  }
fi
CONTESTANTS=${#NAMES[@]}

calc() { awk "BEGIN { print $1 }"; }

declare -A WALL CPU PEAK
REFERENCE_STATS=""
for ((round = 1; round <= ROUNDS; ++round)); do
  for ((k = 0; k < CONTESTANTS; ++k)); do
    c=$(((k + round - 1) % CONTESTANTS))
    rm -f tmp.bin statistika_medzier.txt
    sync
    sleep "$SETTLE"
    contestant "$c"
    # On a non-zero status time(1) writes a note first; the numbers are its last line.
    read -r wall user system peak < <(tail -n 1 timing.txt)
    WALL[$c]+="$wall "
    CPU[$c]+="$(calc "$user + $system") "
    PEAK[$c]+="$(calc "$peak / 1024") "
    # The launches write nothing; the settings' runs (after them) do.
    if ((c < RESULT_CONTESTANTS || c >= SETTINGS_FROM)); then
      # The statistics are small: every contestant's must be prvosito's.
      stats=$(md5sum <statistika_medzier.txt)
      [[ -z $REFERENCE_STATS ]] && REFERENCE_STATS=$stats
      [[ $stats == "$REFERENCE_STATS" ]] || die "${NAMES[$c]}: statistika_medzier.txt differs from prvosito's"
      [[ $(stat -c %s tmp.bin) -eq $((8 * TARGET)) ]] || die "${NAMES[$c]}: tmp.bin has the wrong size"
    fi
    echo "round $round: ${NAMES[$c]}: $wall s" >&2
  done
done
rm -f tmp.bin statistika_medzier.txt report.txt mpirun-errors.txt timing.txt

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
base=$(median "${WALL[0]}")
launch3=$(median "${WALL[$LAUNCH]}")
if ((SLURM)); then
  printf '\n%s primes, %s rounds, medians; a Slurm bed of 3 hosts, %s CPUs each\n' "$TARGET" "$ROUNDS" "$SPLIT"
elif ((HOSTS == 0)); then
  printf '\n%s primes, %s rounds, medians; session directory %s (but "/tmp": Open MPI'"'"'s default)\n' \
    "$TARGET" "$ROUNDS" "$SESSION_DIR"
else
  printf '\n%s primes, %s rounds, medians; %s hosts of a bed, session directories in %s\n' \
    "$TARGET" "$ROUNDS" "$HOSTS" "$(cat "$BED/session")"
fi
printf '%-18s %8s %8s %9s %12s\n' contestant wall_s cpu_s peak_MB vs_prvosito
for ((c = 0; c < CONTESTANTS; ++c)); do
  m=$(median "${WALL[$c]}")
  printf '%-18s %8.2f %8.2f %9.1f %12.2f\n' "${NAMES[$c]}" "$m" "$(median "${CPU[$c]}")" "$(median "${PEAK[$c]}")" \
    "$(calc "$m / $base")"
done
goal=$(calc "1.1 * $base + $launch3")
m=$(median "${WALL[1]}")
verdict=$(calc "$m <= $goal")
printf '\ngoal: %s <= 1.1 x prvosito + %s = %.2f s: %s (%.2f s)\n' "${NAMES[1]}" "${NAMES[$LAUNCH]}" "$goal" \
  "$([[ $verdict -eq 1 ]] && echo met || echo MISSED)" "$m"
