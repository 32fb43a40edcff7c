#!/usr/bin/env bash
# Runs a command with its writes to one disk throttled, to stand in for a
# disk whose direct path is slower than here: a cgroup v1 blkio group with
# blkio.throttle.write_bps_device set for the disk that holds FOLDER. The
# throttle meets every bio the command's own processes submit (O_DIRECT
# writes, and write-back they start themselves with sync_file_range),
# not the write-back the kernel's flusher threads do for them later.
#
#   bench/blkio_throttle.sh BYTES_PER_SECOND FOLDER COMMAND...
#
# e.g. bench/blkio_throttle.sh 2100000000 build/bench-scratch bench/run.sh --cold
# Needs root and the cgroup v1 blkio hierarchy at /sys/fs/cgroup/blkio.
# The group is named after this script's pid and removed at the end, also
# after a failure or an interrupt.
set -euo pipefail

die() { echo "blkio_throttle.sh: $*" >&2; exit 1; }

(($# >= 3)) || die "usage: $0 BYTES_PER_SECOND FOLDER COMMAND..."
rate=$1
folder=$2
shift 2
[[ $rate =~ ^[1-9][0-9]*$ ]] || die "the rate must be a positive number of bytes a second"
hierarchy=/sys/fs/cgroup/blkio
[[ -w $hierarchy/cgroup.procs ]] || die "no writable cgroup v1 blkio hierarchy at $hierarchy"
mkdir -p "$folder"

# The whole disk, not a partition: the throttle takes a disk's numbers.
source=$(findmnt -n -o SOURCE --target "$folder")
disk=$(lsblk -n -d -o PKNAME "$source" 2>/dev/null || true)
[[ -n $disk ]] || disk=$(basename "$source")
numbers=$(lsblk -n -d -o MAJ:MIN "/dev/$disk" | tr -d ' ')
[[ $numbers =~ ^[0-9]+:[0-9]+$ ]] || die "cannot tell the disk under $folder ($source)"

group=$hierarchy/prvosito-throttle-$$
mkdir "$group"
remove_group() {
    echo $$ >"$hierarchy/cgroup.procs"
    rmdir "$group" 2>/dev/null || true
}
trap remove_group EXIT
echo "$numbers $rate" >"$group/blkio.throttle.write_bps_device"
echo "blkio_throttle.sh: writes to $disk ($numbers) at most $rate bytes/s" >&2
echo $$ >"$group/cgroup.procs"
status=0
"$@" || status=$?
exit "$status"
