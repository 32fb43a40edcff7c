#!/usr/bin/env bash
# A bed of hosts on one machine, for prvosito-mpi's tests and benchmark: each
# host is a network namespace with one Ethernet link to a bridge that lives
# in a namespace of its own, so that the hosts reach one another and nothing
# else; a process runs "on" a host inside its network namespace, with a
# hostname of its own (a new UTS namespace), the bed's hosts file as
# /etc/hosts (in a private mount namespace, so nothing of the machine's
# changes) and a temporary folder of the host's own as TMPDIR, where Open MPI
# keeps its session directory. Open MPI then sees distinct nodes that talk
# TCP. As on a cluster, where that folder is on each node's own disk and not
# on the one that takes the result, it is a small file system in memory
# (tmpfs, gone with the host's last process); with HOSTS_BED_SESSION=disk
# at "up" it is a plain folder under the bed's, on this machine's disk.
# Every name the bed makes starts with its name, PREFIX<pid> of the process
# that owns it, so that a later bed can remove what a killed one left.
# Needs root, iproute2, util-linux (nsenter, unshare) and, for cut, nftables.
#
#   hosts_bed.sh up BED HOST...      make the bed BED (a folder; its name is PREFIX<pid>)
#   hosts_bed.sh run BED HOST CMD... run CMD on HOST (exec)
#   hosts_bed.sh cut BED HOST        drop all of HOST's traffic on its link (a partition)
#   hosts_bed.sh heal BED HOST       let it through again
#   hosts_bed.sh pids BED HOST       the processes running on HOST
#   hosts_bed.sh down BED            end every process on the bed's hosts, remove it all
#   hosts_bed.sh sweep PREFIX        remove the beds named PREFIX<pid> whose process is gone
set -euo pipefail

# Hosts get 10.77.0.1, .2, ... on the bridge: the bed's own network, which
# no other namespace reaches, so that any address does.
SUBNET=10.77.0

die() { echo "hosts_bed.sh: $*" >&2; exit 1; }

bed_name() { basename "$1"; }
namespace_of() { echo "$(bed_name "$1")-$2"; }

up() {
    local bed=$1
    shift
    local name
    name=$(bed_name "$bed")
    [[ $name =~ ^[a-z]+[0-9]+$ ]] || die "a bed's name is letters and the owner's pid: $name"
    (($# >= 1 && $# <= 200)) || die "1 to 200 hosts"
    mkdir -p "$bed"
    printf '127.0.0.1 localhost\n' >"$bed/hosts"
    [[ ${HOSTS_BED_SESSION:-memory} =~ ^(memory|disk)$ ]] || die "HOSTS_BED_SESSION is memory or disk"
    echo "${HOSTS_BED_SESSION:-memory}" >"$bed/session"
    ip netns add "$name-br"
    ip -n "$name-br" link set lo up
    ip -n "$name-br" link add br0 type bridge
    ip -n "$name-br" link set br0 up
    local number=0 host
    for host in "$@"; do
        number=$((number + 1))
        [[ $host =~ ^[a-z][a-z0-9]{0,14}$ ]] || die "a host's name is up to 15 small letters and digits: $host"
        ip netns add "$name-$host"
        ip -n "$name-br" link add "$host" type veth peer name eth0 netns "$name-$host"
        ip -n "$name-br" link set "$host" master br0 up
        ip -n "$name-$host" link set lo up
        ip -n "$name-$host" addr add "$SUBNET.$number/24" dev eth0
        ip -n "$name-$host" link set eth0 up
        mkdir -p "$bed/$host/tmp"
        printf '%s.%d %s\n' "$SUBNET" "$number" "$host" >>"$bed/hosts"
    done
}

run() {
    local bed=$1 host=$2
    shift 2
    [[ -e /run/netns/$(namespace_of "$bed" "$host") ]] || die "no host $host in $bed"
    local session
    session=$(cat "$bed/session")
    exec nsenter --net="/run/netns/$(namespace_of "$bed" "$host")" \
        unshare --uts --mount --propagation private -- \
        /bin/sh -c 'hostname "$1" && mount --bind "$2" /etc/hosts &&
            { [ "$4" = disk ] || mount -t tmpfs -o size=256m,mode=1777 tmpfs "$3"; } &&
            TMPDIR=$3 && export TMPDIR && shift 4 && exec "$@"' \
        sh "$host" "$bed/hosts" "$bed/$host/tmp" "$session" "$@"
}

cut() {
    local bed=$1 host=$2
    nsenter --net="/run/netns/$(namespace_of "$bed" "$host")" nft -f - <<'EOF'
table inet prvosito_cut {
    chain incoming { type filter hook input priority 0; policy accept; iifname "eth0" drop; }
    chain outgoing { type filter hook output priority 0; policy accept; oifname "eth0" drop; }
}
EOF
}

heal() { nsenter --net="/run/netns/$(namespace_of "$1" "$2")" nft delete table inet prvosito_cut; }

pids() { ip netns pids "$(namespace_of "$1" "$2")"; }

# Ends every process of a namespace and removes it; a process cannot hold it
# then, so the namespace is really gone, not only its name.
remove_namespace() {
    local namespace=$1 attempt pid
    for attempt in 1 2 3 4 5; do
        local running=()
        while read -r pid; do running+=("$pid"); done < <(ip netns pids "$namespace" 2>/dev/null)
        ((${#running[@]})) || break
        kill -KILL "${running[@]}" 2>/dev/null || true
        sleep 0.2
    done
    ip netns del "$namespace" 2>/dev/null || true
}

down() {
    local bed=$1 name namespace
    name=$(bed_name "$bed")
    # Hosts first, the bridge last: their links go with them.
    for namespace in $(ip netns list | awk '{ print $1 }' | grep -E "^$name-" | grep -v -- '-br$'); do
        remove_namespace "$namespace"
    done
    remove_namespace "$name-br"
    rm -rf "$bed"
}

sweep() {
    local prefix=$1 namespace owner folder
    [[ $prefix =~ ^[a-z]+$ ]] || die "a prefix is small letters"
    for namespace in $(ip netns list | awk '{ print $1 }' | grep -E "^$prefix[0-9]+-" || true); do
        owner=${namespace#"$prefix"}
        owner=${owner%%-*}
        kill -0 "$owner" 2>/dev/null || down "${TMPDIR:-/tmp}/$prefix$owner"
    done
    for folder in "${TMPDIR:-/tmp}/$prefix"*; do
        [[ -d $folder && $(basename "$folder") =~ ^$prefix([0-9]+)$ ]] || continue
        kill -0 "${BASH_REMATCH[1]}" 2>/dev/null || rm -rf "$folder"
    done
}

(($# >= 2)) || die "usage: up BED HOST... | run BED HOST CMD... | cut BED HOST | heal BED HOST | pids BED HOST | down BED | sweep PREFIX"
[[ $(id -u) -eq 0 ]] || die "needs root (network namespaces)"
command=$1
shift
case $command in
    up) up "$@" ;;
    run) (($# >= 3)) || die "run BED HOST CMD..."; run "$@" ;;
    cut) (($# == 2)) || die "cut BED HOST"; cut "$@" ;;
    heal) (($# == 2)) || die "heal BED HOST"; heal "$@" ;;
    pids) (($# == 2)) || die "pids BED HOST"; pids "$@" ;;
    down) (($# == 1)) || die "down BED"; down "$@" ;;
    sweep) (($# == 1)) || die "sweep PREFIX"; sweep "$@" ;;
    *) die "unknown command: $command" ;;
esac
