#!/usr/bin/env bash
# Installs on Debian what is missing, and only that: the packages that
# building and running the two programs need, and with --test those that the
# tests need as well. Each package is looked up with dpkg-query first, so on
# a machine that has them all this does nothing and needs neither network
# nor root; sudo is used when not running as root. build.sh starts with this.
#
#   scripts/setup.sh          cmake, g++, make, libprimecount-dev
#   scripts/setup.sh --test   and libgtest-dev, python3, python3-numpy,
#                             libopenmpi-dev, openmpi-bin, iproute2, nftables,
#                             munge, slurmctld, slurmd, slurm-client, libpmix-dev
#   scripts/setup.sh --tsan   all of --test, and clang, libclang-rt-dev and
#                             libomp-dev for CI's ThreadSanitizer build
set -euo pipefail

run_packages=(cmake g++ make libprimecount-dev)
# python3 runs the README test; numpy lets it run the manual's NumPy example;
# Open MPI builds prvosito-mpi and runs its tests under mpirun; iproute2 and
# nftables make the hosts of its tests across machines (network namespaces
# on a bridge, and a partition of one); munge and Slurm's daemons and
# clients make a Slurm cluster of those hosts, whose srun starts
# prvosito-mpi through PMIx (Slurm's pmix plugin loads libpmix's
# development link). The tests start daemons of their own, with their own
# key, sockets and folders inside the hosts, so a machine's own munged
# (started by the install where policy-rc.d allows it) does not meet them.
test_packages=(libgtest-dev python3 python3-numpy libopenmpi-dev openmpi-bin iproute2 nftables
               munge slurmctld slurmd slurm-client libpmix-dev)
# ThreadSanitizer understands OpenMP only with LLVM's runtime, libomp, and
# its Archer tool (libarcher.so, in libomp-dev), which clang builds against.
# clang only recommends its sanitizer runtimes (libclang-rt-dev), and
# recommendations are not installed here.
tsan_packages=(clang libclang-rt-dev libomp-dev)

case "${1-}" in
    "") packages=("${run_packages[@]}") ;;
    --test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
    --tsan) packages=("${run_packages[@]}" "${test_packages[@]}" "${tsan_packages[@]}") ;;
    *) echo "Pouzitie: scripts/setup.sh [--test | --tsan]" >&2; exit 1 ;;
esac

# dpkg -s alone would count a removed package whose configuration files
# remain ("deinstall ok config-files") as present.
is_installed() {
    [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

missing=()
for package in "${packages[@]}"; do
    is_installed "$package" || missing+=("$package")
done
((${#missing[@]})) || exit 0

as_root=()
if [[ "$(id -u)" -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
        echo "Chyba: chybaju balicky ${missing[*]}; nainstaluj ich ako root (apt-get install ${missing[*]})." >&2
        exit 1
    fi
    as_root=(sudo)
fi
echo "Instalujem chybajuce balicky: ${missing[*]}" >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
