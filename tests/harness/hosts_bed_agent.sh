#!/bin/sh
# mpirun's launcher for the hosts of a bed (--mca plm_rsh_agent): called as
# ssh would be, with the host's name and the command words, it runs the
# command there through a shell, in the bed that PRVOSITO_HOSTS_BED names
# (see hosts_bed.sh). As with ssh, the command gets a fresh environment and
# does not end with its launcher: this process only waits for it in a
# session of its own, so that a signal to it, or its end, reaches no
# process on the host, and the host's processes end only by what happens there.
set -eu
[ -n "${PRVOSITO_HOSTS_BED-}" ] || { echo "hosts_bed_agent.sh: PRVOSITO_HOSTS_BED is not set" >&2; exit 255; }
host=$1
shift
exec env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="${HOME:-/root}" PRVOSITO_HOSTS_BED="$PRVOSITO_HOSTS_BED" \
    setsid --wait "$(dirname "$0")/hosts_bed.sh" run "$PRVOSITO_HOSTS_BED" "$host" /bin/sh -c "$*"
