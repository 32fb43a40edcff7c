#!/usr/bin/env bash
# A Slurm cluster on one machine, for prvosito-mpi's tests and benchmark
# under Slurm: the hosts of a hosts bed (hosts_bed.sh: each a network
# namespace with its own hostname, address and TMPDIR), a munge key of the
# bed's own with one munged on the first host, slurmctld on the first host
# and a slurmd on each, its NodeName the host's hostname. Everything the
# daemons keep (configuration, key, sockets, state, spools, logs, pid files)
# is under the bed's folder, and the clients find it through SLURM_CONF, so
# nothing of the machine's /etc/slurm, /etc/munge or /var changes. Each
# daemon runs in the foreground, started by the script in the background, so
# that its pid is known and it is stopped by it; every wait is bounded, and
# a stopped daemon that is a zombie counts as gone. As with the hosts bed,
# the bed's name is PREFIX<pid> of its owner, so that sweep removes what a
# killed owner left (its daemons live in the hosts' namespaces and end
# with them). Needs root, iproute2, util-linux, munge, slurmctld and slurmd.
#
#   slurm_bed.sh check                    why Slurm cannot run here, or nothing (status 0)
#   slurm_bed.sh up BED CPUS HOST...      the hosts, munge, slurmctld on the first, a slurmd on each
#                                         (CPUS each), waiting until every node is idle
#   slurm_bed.sh run BED HOST CMD...      CMD on HOST, with SLURM_CONF set (exec)
#   slurm_bed.sh daemons BED              the daemons' pids, one "name pid" a line
#   slurm_bed.sh down BED                 stop the daemons by their pids, remove it all
#   slurm_bed.sh sweep PREFIX             remove the beds named PREFIX<pid> whose process is gone
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
HOSTS_BED="$HERE/hosts_bed.sh"
# Bounds of the waits: a daemon up and every node idle, a daemon gone.
READY_WITHIN=30
GONE_WITHIN=10

die() { echo "slurm_bed.sh: $*" >&2; exit 1; }

# The commands the bed needs, and what a skipped test says without them.
check() {
    [[ $(id -u) -eq 0 ]] || { echo "not root: network namespaces and Slurm's daemons need root"; return; }
    local program
    for program in ip nsenter unshare munged slurmctld slurmd srun sbatch salloc scontrol sinfo; do
        command -v "$program" >/dev/null || { echo "$program is missing (scripts/setup.sh --test installs munge and Slurm)"; return; }
    done
    [[ -e /usr/lib/x86_64-linux-gnu/slurm-wlm/mpi_pmix.so || -n $(find /usr/lib -name mpi_pmix.so -print -quit 2>/dev/null) ]] ||
        { echo "Slurm's pmix plugin is missing (slurm-wlm-basic-plugins)"; return; }
    ip netns add "pvscheck$$" 2>/dev/null || { echo "network namespaces cannot be made here"; return; }
    ip netns del "pvscheck$$"
}

conf_of() { echo "$1/slurm/slurm.conf"; }

# slurm.conf: the first host the controller, each host a node of CPUS CPUs
# (config_overrides: what the file says, not what slurmd finds, since all
# the hosts share this machine's CPUs), processes tracked without cgroups
# (linuxproc) and left unbound (task/none), PMIx for MPI.
write_conf() {
    local bed=$1 cpus=$2
    shift 2
    local s="$bed/slurm" host
    cat >"$s/slurm.conf" <<EOF
ClusterName=pvsbed
SlurmctldHost=$1
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$s/munge/socket
SlurmctldPort=6817
SlurmdPort=6818
StateSaveLocation=$s/ctld
SlurmdSpoolDir=$s/spool/%n
SlurmctldPidFile=$s/run/slurmctld.pid
SlurmdPidFile=$s/run/slurmd.%n.pid
SlurmctldLogFile=$s/log/slurmctld.log
SlurmdLogFile=$s/log/slurmd.%n.log
TmpFS=$bed/%n/tmp
SlurmdDebug=info
SlurmctldDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=pmix
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
SchedulerType=sched/backfill
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
MailProg=/bin/true
KillWait=5
MinJobAge=300
InactiveLimit=0
SlurmdTimeout=30
EOF
    for host in "$@"; do
        echo "NodeName=$host CPUs=$cpus State=UNKNOWN" >>"$s/slurm.conf"
    done
    echo "PartitionName=bed Nodes=ALL Default=YES MaxTime=INFINITE State=UP OverSubscribe=NO" >>"$s/slurm.conf"
}

# Starts a daemon in the foreground on HOST, in a session of its own (so
# that no signal to its starter's group reaches it) with its output in its
# log; it replaces each program on the way (hosts_bed.sh run, nsenter,
# unshare, sh), so $! is the daemon's own pid.
start_daemon() {
    local bed=$1 host=$2 name=$3
    shift 3
    SLURM_CONF=$(conf_of "$bed") setsid "$HOSTS_BED" run "$bed" "$host" "$@" \
        </dev/null >>"$bed/slurm/log/$name.out" 2>&1 &
    echo "$name $!" >>"$bed/slurm/daemons"
}

# Gone, or a zombie that its new parent has not reaped yet.
is_gone() {
    local state
    state=$(awk '{ sub(/^.*\) /, ""); print substr($0, 1, 1) }' "/proc/$1/stat" 2>/dev/null) || return 0
    [[ -z $state || $state == Z ]]
}

wait_until() {
    local within=$1 step
    shift
    for ((step = 0; step < within * 10; ++step)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

nodes_idle() {
    local bed=$1 states
    states=$(SLURM_CONF=$(conf_of "$bed") timeout 5 "$HOSTS_BED" run "$bed" "$2" sinfo -h -N -o '%T' 2>/dev/null) || return 1
    [[ -n $states ]] && ! grep -qv '^idle$' <<<"$states"
}

up() {
    local bed=$1 cpus=$2
    shift 2
    [[ $cpus =~ ^[1-9][0-9]*$ ]] || die "CPUS is a positive number"
    "$HOSTS_BED" up "$bed" "$@"
    local s="$bed/slurm" host
    mkdir -p "$s"/{munge,ctld,run,log}
    for host in "$@"; do mkdir -p "$s/spool/$host"; done
    chmod 700 "$s/munge"
    # A key of the bed's own: 1024 random bytes, readable by root alone.
    head -c 1024 /dev/urandom >"$s/munge/key"
    chmod 400 "$s/munge/key"
    write_conf "$bed" "$cpus" "$@"
    : >"$s/daemons"
    start_daemon "$bed" "$1" munged munged --foreground --force --socket="$s/munge/socket" \
        --key-file="$s/munge/key" --pid-file="$s/munge/pid" --log-file="$s/log/munged.log" \
        --seed-file="$s/munge/seed"
    wait_until "$READY_WITHIN" test -S "$s/munge/socket" || die "munged did not start: $(tail -n 3 "$s/log/munged.out")"
    start_daemon "$bed" "$1" slurmctld slurmctld -D -c
    for host in "$@"; do start_daemon "$bed" "$host" "slurmd.$host" slurmd -D; done
    wait_until "$READY_WITHIN" nodes_idle "$bed" "$1" ||
        die "the nodes are not idle within $READY_WITHIN s: $(tail -n 5 "$s"/log/slurm*.log 2>&1)"
}

run() {
    local bed=$1
    [[ -f $(conf_of "$bed") ]] || die "no Slurm bed in $bed"
    SLURM_CONF=$(conf_of "$bed") exec "$HOSTS_BED" run "$@"
}

daemons() { [[ -f $1/slurm/daemons ]] && cat "$1/slurm/daemons"; }

# slurmd first (its steps end with it), then slurmctld, munged last: each
# by its pid, SIGTERM and a bounded wait, then SIGKILL.
stop_daemons() {
    local bed=$1 name pid
    [[ -f $bed/slurm/daemons ]] || return 0
    for kind in slurmd slurmctld munged; do
        while read -r name pid; do
            [[ $name == "$kind" || $name == "$kind".* ]] || continue
            kill -TERM "$pid" 2>/dev/null || continue
            wait_until "$GONE_WITHIN" is_gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
        done <"$bed/slurm/daemons"
    done
}

# The hosts bed's down then ends whatever runs on the hosts (steps, their
# processes) and removes the namespaces and the folder, spools and all.
down() {
    stop_daemons "$1"
    "$HOSTS_BED" down "$1"
}

(($# >= 1)) || die "usage: check | up BED CPUS HOST... | run BED HOST CMD... | daemons BED | down BED | sweep PREFIX"
command=$1
shift
if [[ $command == check ]]; then check; exit 0; fi
[[ $(id -u) -eq 0 ]] || die "needs root (network namespaces, Slurm's daemons)"
case $command in
    up) (($# >= 3)) || die "up BED CPUS HOST..."; up "$@" ;;
    run) (($# >= 3)) || die "run BED HOST CMD..."; run "$@" ;;
    daemons) (($# == 1)) || die "daemons BED"; daemons "$@" ;;
    down) (($# == 1)) || die "down BED"; down "$@" ;;
    sweep) (($# == 1)) || die "sweep PREFIX"; "$HOSTS_BED" sweep "$@" ;;
    *) die "unknown command: $command" ;;
esac
