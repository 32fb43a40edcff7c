#!/usr/bin/env bash
# How a result should be written: prvosito built with other shapes of its
# writes in each way, against the I/O floors of the same size, alternated
# round by round, each run after a sync (and with --cold after the page
# cache was dropped).
#
#   bench/write_shapes.sh [--target N] [--rounds 3] [--dir SCRATCH]
#                         [--floors "uncached-all direct-all"] [--cold]
#                         SHAPE...
#
# A SHAPE is MODE:WRITERS:BLOCK:ROUNDS, for example dropbehind:0:1024k:1
# or direct:0:1024k:8: the drop-behind, uncached, through the page cache
# (cached) or past it (direct), the run forced to that way (PRVOSITO_WRITES), at most WRITERS
# workers writing at once (0: every worker), BLOCK KiB a write, each
# worker's slice cut into ROUNDS pieces (1: whole slices; the cached way
# always sieves whole slices). Each shape is a build of its own
# (build/shapes/<shape>/), with that way's tunables of src/tunables.hpp
# set. A floor is named as in bench/run.sh (once-THREADS[-PIECEk],
# uncached-THREADS, dropbehind-THREADS, direct-THREADS[-PIECEk]; THREADS
# may be "all").
# The target defaults to the smallest multiple of 10^8 primes whose result
# is larger than the machine's memory; every run needs its 8 bytes a prime
# of free disk. The table gives each contestant's median wall time, its
# range, and the median over the rounds of its ratio to the best floor of
# the same round.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ROUNDS=3
TARGET=""
SCRATCH="$ROOT/build/bench-scratch"
FLOORS="once-all uncached-all dropbehind-all direct-all"
SHAPES=()
COLD=0

die() { echo "write_shapes.sh: $*" >&2; exit 1; }

while [[ $# -gt 0 ]]; do
  case "$1" in
    --target) TARGET=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    --dir) SCRATCH=$2; shift 2 ;;
    --floors) FLOORS=$2; shift 2 ;;
    --cold) COLD=1; shift ;;
    -h|--help) sed -n '2,25p' "${BASH_SOURCE[0]}"; exit 0 ;;
    -*) die "unknown argument: $1 (try --help)" ;;
    *) SHAPES+=("$1"); shift ;;
  esac
done
[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || die "--rounds must be a positive integer"
[[ -z $TARGET ]] && TARGET=$(awk '/^MemTotal:/ { printf "%.0f\n", (int($2 * 1024 / 8 / 1e8) + 1) * 1e8 }' /proc/meminfo)
[[ $TARGET =~ ^[1-9][0-9]*$ ]] || die "bad target: $TARGET"
for shape in "${SHAPES[@]}"; do
  [[ $shape =~ ^(dropbehind|uncached|cached|direct):[0-9]+:[1-9][0-9]*k:[1-9][0-9]*$ ]] || die "bad shape: $shape (MODE:WRITERS:BLOCKk:ROUNDS)"
done
mkdir -p "$SCRATCH" "$ROOT/build/shapes"
SCRATCH=$(cd "$SCRATCH" && pwd)
RESULTS="$ROOT/build/shapes/results.txt"

# A build of prvosito with the four tunables of a large result set to the
# shape's, from the working tree as it is.
build_shape() {
  local shape=$1 mode writers block rounds tree
  IFS=: read -r mode writers block rounds <<<"$shape"
  tree="$ROOT/build/shapes/${shape//:/_}"
  mkdir -p "$tree"
  rm -rf "$tree/src-tree" && mkdir -p "$tree/src-tree"
  tar -C "$ROOT" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree/src-tree" -xf -
  local tunables="$tree/src-tree/src/tunables.hpp" prefix
  case $mode in
    dropbehind | uncached) prefix=SMALL_CACHE ;;
    direct) prefix=DIRECT ;;
    cached) prefix="" ;;
  esac
  if [[ -n $prefix ]]; then
    sed -i -e "s/${prefix}_WRITERS_AT_ONCE = [0-9]*;/${prefix}_WRITERS_AT_ONCE = $writers;/" \
           -e "s/${prefix}_WRITE_BLOCK_BYTES = std::int64_t{[0-9]*} << [0-9]*;/${prefix}_WRITE_BLOCK_BYTES = std::int64_t{${block%k}} << 10;/" \
           -e "s/${prefix}_ROUNDS = [0-9]*;/${prefix}_ROUNDS = $rounds;/" "$tunables"
    grep -q "${prefix}_WRITERS_AT_ONCE = $writers;" "$tunables" || die "src/tunables.hpp has no ${prefix}_WRITERS_AT_ONCE to set"
  else
    sed -i -e "s/MAX_CONCURRENT_WRITES = [0-9]*;/MAX_CONCURRENT_WRITES = $writers;/" \
           -e "s/ WRITE_BLOCK_BYTES = std::int64_t{[0-9]*} << [0-9]*;/ WRITE_BLOCK_BYTES = std::int64_t{${block%k}} << 10;/" "$tunables"
  fi
  (cmake -S "$tree/src-tree" -B "$tree/build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release --log-level=WARNING &&
   cmake --build "$tree/build" -j --target prvosito) >"$tree/build.log" 2>&1 || die "the build of $shape failed (see $tree/build.log)"
  echo "$tree/build/prvosito"
}

floor_command() {
  local who=$1 kind threads piece
  kind=${who%%-*}
  threads=${who#*-}; threads=${threads%%-*}
  [[ $threads == all ]] && threads=$(nproc)
  piece=1024
  [[ ${who#*-} == *-*k ]] && { piece=${who##*-}; piece=${piece%k}; }
  echo "env IO_FLOOR_PIECE_KIB=$piece $ROOT/build/bench/io_floor $kind $TARGET $threads"
}

echo "== building"
mkdir -p "$ROOT/build/bench"
g++ -O2 -std=c++20 -I "$ROOT/src" "$ROOT/bench/io_floor.cpp" -o "$ROOT/build/bench/io_floor" -pthread
declare -A PROGRAM
for shape in "${SHAPES[@]}"; do PROGRAM[$shape]=$(build_shape "$shape"); done

free=$(( $(df -Pk "$SCRATCH" | awk 'NR == 2 { print $4 }') * 1024 ))
(( free > 8 * TARGET + 100000000 )) || echo "write_shapes.sh: WARNING: $SCRATCH may be short of space" >&2

CONTESTANTS=("${SHAPES[@]}" $FLOORS)
: >"$RESULTS"
for (( round = 1; round <= ROUNDS; round++ )); do
  # The order shuffled from round to round (the same on every run), so that
  # no contestant always follows the same one.
  mapfile -t order < <(printf '%s\n' "${CONTESTANTS[@]}" | awk -v seed="$round" 'BEGIN { srand(seed) } { a[NR] = $0 }
    END { for (i = NR; i > 1; i--) { j = int(rand() * i) + 1; t = a[i]; a[i] = a[j]; a[j] = t } for (i = 1; i <= NR; i++) print a[i] }')
  for who in "${order[@]}"; do
    run="$SCRATCH/run"
    rm -rf "$run" && mkdir -p "$run" && sync
    (( COLD )) && echo 3 >/proc/sys/vm/drop_caches
    status=ok
    if [[ -n ${PROGRAM[$who]-} ]]; then
      (cd "$run" && PRVOSITO_WRITES=${who%%:*} /usr/bin/time -f '%e %U %S %M' -o "$SCRATCH/time.txt" "${PROGRAM[$who]}" "$TARGET" >/dev/null) || status=FAILED
    else
      (cd "$run" && /usr/bin/time -f '%e %U %S %M' -o "$SCRATCH/time.txt" $(floor_command "$who")) || status=FAILED
    fi
    numbers=$(tail -n 1 "$SCRATCH/time.txt")
    echo "$who $round $numbers $status" | tee -a "$RESULTS"
    rm -rf "$run" && sync
  done
done

echo
printf '%-22s %8s %13s %8s %8s %9s %9s\n' contestant wall_s wall_range user_s sys_s rss_MiB vs_floor
awk -v contestants="${CONTESTANTS[*]}" '
  function median(list, cnt,   i, j, t) {
    for (i = 2; i <= cnt; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
    return cnt % 2 ? list[(cnt + 1) / 2] : (list[cnt / 2] + list[cnt / 2 + 1]) / 2
  }
  $7 == "ok" { w[$1, $2] = $3; u[$1, $2] = $4; s[$1, $2] = $5; if ($6 > r[$1]) r[$1] = $6; rounds[$2] = 1
               if ($1 ~ /^(once|direct|uncached|dropbehind)-/ && (!($2 in best) || $3 < best[$2])) best[$2] = $3 }
  END {
    nc = split(contestants, C, " ")
    for (k = 1; k <= nc; k++) {
      c = C[k]; n = 0; m = 0; lo = 0; hi = 0
      for (rd in rounds) if ((c, rd) in w) {
        n++; W[n] = w[c, rd]; U[n] = u[c, rd]; S[n] = s[c, rd]
        if (lo == 0 || w[c, rd] < lo) lo = w[c, rd]
        if (w[c, rd] > hi) hi = w[c, rd]
        if (rd in best) { m++; R[m] = w[c, rd] / best[rd] }
      }
      if (n == 0) continue
      ratio = m > 0 ? sprintf("%.3f", median(R, m)) : "-"
      printf "%-22s %8.2f %13s %8.2f %8.2f %9.1f %9s\n", c, median(W, n), sprintf("%.2f-%.2f", lo, hi), median(U, n),
        median(S, n), r[c] / 1024, ratio
    }
  }' "$RESULTS"
echo "(vs_floor: the median of the rounds' ratios to the best floor of the same round; raw runs: $RESULTS)"
