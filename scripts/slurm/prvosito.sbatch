#!/bin/bash
# A Slurm batch job of prvosito-mpi: one process on every node of its
# allocation, each with the CPUs Slurm gave it, writing tmp.bin and
# statistika_medzier.txt in the folder the job was submitted from.
#
#   sbatch -N 3 -c 16 scripts/slurm/prvosito.sbatch N [PCT]
#   sbatch -N 3 -c 16 scripts/slurm/prvosito.sbatch --pokracuj
#
# Before its time limit Slurm sends this shell SIGUSR1 (the line below:
# 120 s before it), and at the limit SIGTERM. Either is passed on to the
# job's step, whose processes stop and keep their work (status 128+N and
# "Vypocet mozno dokoncit" on standard error); this job then submits its
# own next job, which continues it with --pokracuj. The next job gets this
# one's shape from the allocation's variables: as many nodes and tasks, as
# many CPUs per task, the same partition and time limit. A continuation
# with nothing to continue ends with status 3 and submits nothing.
#SBATCH --job-name=prvosito
#SBATCH --ntasks-per-node=1
#SBATCH --signal=B:USR1@120
set -uo pipefail

usage="Pouzitie: sbatch [VOLBY] prvosito.sbatch N [PCT] | --pokracuj"
case "${1-}" in
    --pokracuj) (($# == 1)) || { echo "$usage" >&2; exit 1; }; job=(--pokracuj) ;;
    "" | -*) echo "$usage" >&2; exit 1 ;;
    *) (($# <= 2)) || { echo "$usage" >&2; exit 1; }; job=("$1" "${2:-100}") ;;
esac
cd "${SLURM_SUBMIT_DIR:-.}" || exit 2

# Bash runs a trap only between commands, so the step runs in the
# background and the shell waits for it; a signal then interrupts the wait
# at once, and the trap passes it on to srun, which passes it to every
# process of the step.
step=""
stopped_by=""
pass_on() {
    stopped_by=$1
    [[ -n $step ]] && kill -s "$1" "$step" 2>/dev/null
}
trap 'pass_on USR1' USR1
trap 'pass_on TERM' TERM

# srun in a job does not take the job's CPUs per task by itself (Slurm
# 22.05 and later): it is told, so that each process gets them all.
step_options=()
[[ -n ${SLURM_CPUS_PER_TASK-} ]] && step_options+=(--cpus-per-task="$SLURM_CPUS_PER_TASK")
# A process that dies (killed, out of memory) would leave the others
# waiting for it until the time limit: --kill-on-bad-exit ends the step's
# other processes then, and rank 0 keeps the work for --pokracuj.
srun --mpi=pmix --kill-on-bad-exit=1 "${step_options[@]}" prvosito-mpi "${job[@]}" &
step=$!
# Until the step has ended: a wait cut short by a trap is waited again.
while :; do
    stopped_by_before=$stopped_by
    wait "$step"
    status=$?
    [[ $stopped_by == "$stopped_by_before" ]] && break
    kill -0 "$step" 2>/dev/null && continue
    wait "$step" 2>/dev/null
    again=$?
    ((again == 127)) || status=$again
    break
done

stopped_status() { echo $((128 + $(kill -l "$1"))); }
if [[ -n $stopped_by ]] && ((status == $(stopped_status "$stopped_by"))); then
    next=(--nodes="$SLURM_JOB_NUM_NODES" --ntasks="$SLURM_NTASKS" --ntasks-per-node=1)
    [[ -n ${SLURM_CPUS_PER_TASK-} ]] && next+=(--cpus-per-task="$SLURM_CPUS_PER_TASK")
    [[ -n ${SLURM_JOB_PARTITION-} ]] && next+=(--partition="$SLURM_JOB_PARTITION")
    limit=$(squeue -h -j "$SLURM_JOB_ID" -o %l 2>/dev/null)
    [[ $limit =~ ^[0-9:-]+$ ]] && next+=(--time="$limit")
    # The script as submitted, where this node reads it; else the copy of
    # it that Slurm runs, $0.
    script=$(scontrol show job "$SLURM_JOB_ID" 2>/dev/null | sed -n 's/^ *Command=\([^ ]*\).*/\1/p')
    [[ -r $script ]] || script=$0
    sbatch "${next[@]}" --chdir="$SLURM_SUBMIT_DIR" "$script" --pokracuj || exit 2
fi
exit "$status"
