# Sourced by the MPI benchmarks for --hosts N: start_hosts_bed PREFIX N makes
# a bed of the hosts h1..hN (tests/harness/hosts_bed.sh), named PREFIX<pid> after
# removing what a killed earlier benchmark left, and sets BED, BED_SCRIPT
# and MPIRUN: mpirun on h1 over all N hosts with the cluster's own settings
# only (the hosts, the bed's launcher, TCP on the hosts' link, no binding).
# The caller removes the bed ("$BED_SCRIPT" down "$BED") when it ends.
start_hosts_bed() {
  local prefix=$1 hosts=$2 h
  BED_SCRIPT="$ROOT/tests/harness/hosts_bed.sh"
  BED="${TMPDIR:-/tmp}/$prefix$$"
  [[ $(id -u) -eq 0 ]] || die "--hosts needs root (network namespaces)"
  "$BED_SCRIPT" sweep "$prefix"
  local names=()
  for ((h = 1; h <= hosts; ++h)); do names+=("h$h"); done
  "$BED_SCRIPT" up "$BED" "${names[@]}"
  export PRVOSITO_HOSTS_BED=$BED
  MPIRUN=("$BED_SCRIPT" run "$BED" h1 mpirun --host "$(IFS=,; echo "${names[*]}")" --bind-to none
          --mca plm_rsh_agent "$ROOT/tests/harness/hosts_bed_agent.sh" --mca btl self,tcp --mca btl_tcp_if_include eth0
          --mca oob_tcp_if_include eth0)
}
