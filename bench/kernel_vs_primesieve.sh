#!/usr/bin/env bash
# One thread, one job: every prime of [3, 24867920004] (what a 10^9-prime
# run sieves) into a histogram of the gaps between them, by the kernel
# (kernel_bench's whole_range case) and by primesieve's iterator
# (primesieve_count.cpp), as a pair each round, the order flipped from
# one round to the next. The table gives the CPU seconds' medians and the
# median of the rounds' ratios of the kernel to the iterator: on a shared
# machine the two runs of a pair meet the same load, while single runs
# move by a fifth. primesieve's count_primes, which reads no prime out, is
# shown for scale. Extra arguments go to kernel_bench, e.g. --l1d=16
# --l2=256 to imitate smaller caches, --presieve=sse2 or --readout=bit_loop.
#
#   bench/kernel_vs_primesieve.sh [--rounds 5] [KERNEL_BENCH_OPTIONS...]
#
# Needs Google Benchmark (libbenchmark-dev) for kernel_bench and
# libprimesieve-dev for the peer; both are installed when missing (as root).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ROUNDS=5
if [[ ${1-} == --rounds ]]; then ROUNDS=$2; shift 2; fi
[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || { echo "kernel_vs_primesieve.sh: --rounds must be a positive integer" >&2; exit 1; }
[[ ${1-} == -h || ${1-} == --help ]] && { sed -n '2,16p' "${BASH_SOURCE[0]}"; exit 0; }

for package in libbenchmark-dev libprimesieve-dev; do
  if [[ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" != "install ok installed" ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$package" >&2
  fi
done
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$ROOT/build" --target kernel_bench -j >/dev/null
mkdir -p "$ROOT/build/bench"
g++ -O2 -std=c++20 "$ROOT/bench/primesieve_count.cpp" -o "$ROOT/build/bench/primesieve_count" -lprimesieve

KERNEL=() ITERATOR=() COUNT=() RATIO=()
run_kernel() {
  setup=$("$ROOT/build/kernel_bench" "$@" --benchmark_filter=whole_range --benchmark_format=csv 2>/dev/null)
  # The CSV's cpu_time column (seconds, since the case reports in seconds).
  kernel=$(awk -F, '/^"whole_range/ { print $4 }' <<<"$setup")
}
run_iterator() {
  read -r count iterator < <("$ROOT/build/bench/primesieve_count" |
    awk '{ for (i = 1; i <= NF; ++i) { if ($i == "count_primes") c = $(i + 1); if ($i == "count") t = $(i + 1) } } END { print c, t }')
}
for ((round = 1; round <= ROUNDS; ++round)); do
  if ((round % 2)); then run_kernel "$@"; run_iterator; else run_iterator; run_kernel "$@"; fi
  ratio=$(awk "BEGIN { print $kernel / $iterator }")
  KERNEL+=("$kernel") ITERATOR+=("$iterator") COUNT+=("$count") RATIO+=("$ratio")
  echo "round $round: kernel $kernel s, iterator $iterator s, ratio $ratio, count_primes $count s" >&2
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
k=$(median "${KERNEL[@]}") i=$(median "${ITERATOR[@]}") c=$(median "${COUNT[@]}") r=$(median "${RATIO[@]}")
head -1 <<<"$setup"
printf '\n%-28s %10s %10s\n' contestant cpu_s vs_iterator
printf '%-28s %10.2f %10.2f\n' "kernel (whole_range)" "$k" "$r"
printf '%-28s %10.2f %10.2f\n' "primesieve iterator" "$i" 1
printf '%-28s %10.2f %10.2f\n' "primesieve count_primes" "$c" "$(awk "BEGIN { print $c / $i }")"
echo "(the kernel's vs_iterator is the median of the rounds' ratios)"
