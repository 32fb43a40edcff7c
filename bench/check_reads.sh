#!/usr/bin/env bash
# The checker's reads: `prvosito-kontrola --pocet N` on a file that is not
# in the page cache and on one that is, against the floors of reading the
# same file (past the cache with O_DIRECT, and cat through it) and a
# baseline build's checker, alternated round by round.
#
#   bench/check_reads.sh [--target 1000000000] [--rounds 5] [--threads T]
#                        [--baseline COMMIT] [--dir SCRATCH] [--keep]
#                        [--contestants "check-cold check-warm direct-cold"]
#
# Contestants (a -cold one meets a page cache dropped just before it,
# `sync; echo 3 > /proc/sys/vm/drop_caches`, as root; a -warm one a file
# read into the cache just before it, untimed):
#   check-cold, check-warm        build/prvosito-kontrola --pocet N tmp.bin
#   baseline-cold, baseline-warm  the same check built from COMMIT
#   direct-cold                   io_floor read: the file read once past the
#                                 cache by T threads in 1 MiB pieces (a floor)
#   uncached-cold                 io_floor read-uncached: the file read once
#                                 with uncached reads (RWF_DONTCACHE), each
#                                 of T threads its own part in 4 MiB pieces,
#                                 as the check's runs read (a floor; pieces
#                                 in the file's order across the threads
#                                 defeat the kernel's read-ahead)
#   cat-cold                      cat tmp.bin > /dev/null (through the cache)
# The goal's ratio, vs_goal, is each row's wall time over the slower of
# check-warm and direct-cold in the same round (median over the rounds);
# vs_base is over the baseline of the same state in the same round.
#
# The file is written once, by build/prvosito N 100, into SCRATCH (8 bytes
# a prime: 8 GB at 10^9) and checked once before the rounds; it is removed
# at the end, unless --keep leaves it for the next series of the same N.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TARGET=1000000000
ROUNDS=5
THREADS=$(nproc)
BASELINE=""
SCRATCH="$ROOT/build/bench-scratch/check-reads"
BIN="$ROOT/build/bench"
ONLY=""
KEEP=0

die() { echo "check_reads.sh: $*" >&2; exit 1; }

while [[ $# -gt 0 ]]; do
  case "$1" in
    --target) TARGET=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    --threads) THREADS=$2; shift 2 ;;
    --baseline) BASELINE=$2; shift 2 ;;
    --dir) SCRATCH=$2; shift 2 ;;
    --contestants) ONLY=$2; shift 2 ;;
    --keep) KEEP=1; shift ;;
    -h|--help) sed -n '2,31p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) die "unknown argument: $1 (try --help)" ;;
  esac
done
[[ $TARGET =~ ^[1-9][0-9]*$ ]] || die "--target must be a positive integer"
[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || die "--rounds must be a positive integer"
[[ $THREADS =~ ^[1-9][0-9]*$ ]] || die "--threads must be a positive integer"
[[ -w /proc/sys/vm/drop_caches ]] || die "the cold contestants drop the page cache, which needs root"
[[ -x /usr/bin/time ]] || die "please install the package time (/usr/bin/time reports the peak memory)"

CHECKER="$ROOT/build/prvosito-kontrola"
BASE_CHECKER=""

build() {
  echo "== building"
  mkdir -p "$BIN"
  (cd "$ROOT" && cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j --target prvosito prvosito-kontrola) \
    >"$BIN/check-reads-build.log" 2>&1 || die "the build failed (see $BIN/check-reads-build.log)"
  g++ -O2 -std=c++20 -I "$ROOT/src" "$ROOT/bench/io_floor.cpp" -o "$BIN/io_floor" -pthread
  [[ -n $BASELINE ]] || return 0
  # The baseline's sources from git, built apart, so that nothing of the
  # working tree leaks into it.
  local sha source
  sha=$(git -C "$ROOT" rev-parse --verify "$BASELINE^{commit}") || die "--baseline names no commit: $BASELINE"
  source="$BIN/baseline-$sha"
  if [[ ! -x $source/build/prvosito-kontrola ]]; then
    rm -rf "$source" && mkdir -p "$source"
    git -C "$ROOT" archive "$sha" | tar -x -C "$source"
    (cmake -S "$source" -B "$source/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
       cmake --build "$source/build" -j --target prvosito-kontrola) >"$BIN/check-reads-baseline.log" 2>&1 ||
      die "the baseline did not build (see $BIN/check-reads-baseline.log)"
  fi
  BASE_CHECKER="$source/build/prvosito-kontrola"
}

make_file() {
  mkdir -p "$SCRATCH"
  SCRATCH=$(cd "$SCRATCH" && pwd)
  local need free
  need=$((8 * TARGET))
  free=$(( $(df -Pk "$SCRATCH" | awk 'NR == 2 { print $4 }') * 1024 ))
  if [[ ! -f $SCRATCH/tmp.bin || $(stat -c %s "$SCRATCH/tmp.bin") -ne $need ]]; then
    (( free > need )) || die "$SCRATCH has $((free >> 20)) MiB free, the file needs $((need >> 20)) MiB"
    echo "== writing $TARGET primes into $SCRATCH"
    (cd "$SCRATCH" && rm -f tmp.bin statistika_medzier.txt && "$ROOT/build/prvosito" "$TARGET" 100 >/dev/null)
  fi
  (cd "$SCRATCH" && "$CHECKER" --pocet "$TARGET" tmp.bin >/dev/null) || die "the file in $SCRATCH is no valid result"
}

CONTESTANTS="check-cold check-warm direct-cold uncached-cold cat-cold"
[[ -n $BASELINE ]] && CONTESTANTS="$CONTESTANTS baseline-cold baseline-warm"
if [[ -n $ONLY ]]; then
  kept=""
  for who in $CONTESTANTS; do [[ " $ONLY " == *" $who "* ]] && kept="$kept $who"; done
  CONTESTANTS=$kept
fi

# The order of each round: as given in the first, shuffled after it.
source "$ROOT/bench/round_order.bash"

# Runs one contestant and appends "contestant round wall user sys rss_kib status".
run_one() {
  local who=$1 round=$2 status=ok timing="$SCRATCH/time.txt"
  rm -f "$timing"
  sync
  if [[ $who == *-cold ]]; then
    echo 3 >/proc/sys/vm/drop_caches
  else
    cat "$SCRATCH/tmp.bin" >/dev/null
  fi
  local -a timed=(/usr/bin/time -f '%e %U %S %M' -o "$timing")
  (
    cd "$SCRATCH"
    case "$who" in
      check-*) OMP_NUM_THREADS=$THREADS "${timed[@]}" "$CHECKER" --pocet "$TARGET" tmp.bin >/dev/null ;;
      baseline-*) OMP_NUM_THREADS=$THREADS "${timed[@]}" "$BASE_CHECKER" --pocet "$TARGET" tmp.bin >/dev/null ;;
      direct-*) "${timed[@]}" "$BIN/io_floor" read "$TARGET" "$THREADS" ;;
      uncached-*) IO_FLOOR_SLICES=1 IO_FLOOR_PIECE_KIB=4096 "${timed[@]}" "$BIN/io_floor" read-uncached "$TARGET" "$THREADS" ;;
      cat-*) "${timed[@]}" sh -c 'cat tmp.bin >/dev/null' ;;
    esac
  ) || status=FAILED
  [[ $status == ok ]] || echo "check_reads.sh: WARNING: $who round $round failed" >&2
  local numbers="0 0 0 0"
  [[ -s $timing ]] && numbers=$(tail -n 1 "$timing")
  echo "$who $round $numbers $status" >>"$RESULTS"
}

print_table() {
  echo
  printf '%-15s %8s %13s %8s %8s %9s %8s %8s\n' contestant wall_s wall_range user_s sys_s rss_MiB vs_goal vs_base
  awk -v contestants="$CONTESTANTS" '
    function sorted_median(v, cnt,   i, j, t) {
      for (i = 2; i <= cnt; i++)
        for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return cnt % 2 ? v[(cnt + 1) / 2] : (v[cnt / 2] + v[cnt / 2 + 1]) / 2
    }
    function median(a, key,   cnt, i, v) {
      cnt = n[key]
      for (i = 1; i <= cnt; i++) v[i] = a[key, i]
      return sorted_median(v, cnt)
    }
    # The median over the rounds of `key` over `den` (a function of the round).
    function median_ratio(key, kind, base,   r, cnt, v, d) {
      cnt = 0
      for (r in rounds) {
        if (!((key, r) in wall)) continue
        if (kind == "goal") {
          if (!(("check-warm", r) in wall) || !(("direct-cold", r) in wall)) continue
          d = wall["check-warm", r] > wall["direct-cold", r] ? wall["check-warm", r] : wall["direct-cold", r]
        } else {
          if (!((base, r) in wall)) continue
          d = wall[base, r]
        }
        if (d > 0) v[++cnt] = wall[key, r] / d
      }
      return cnt == 0 ? 0 : sorted_median(v, cnt)
    }
    $7 == "ok" {
      key = $1; c = ++n[key]
      w[key, c] = $3; u[key, c] = $4; s[key, c] = $5
      if ($6 > rss[key]) rss[key] = $6
      if (c == 1 || $3 < lo[key]) lo[key] = $3
      if (c == 1 || $3 > hi[key]) hi[key] = $3
      wall[key, $2] = $3; rounds[$2] = 1
    }
    END {
      nc = split(contestants, C, " ")
      for (k = 1; k <= nc; k++) {
        key = C[k]
        if (!(key in n)) continue
        goal = median_ratio(key, "goal")
        base = key ~ /-cold$/ ? "baseline-cold" : "baseline-warm"
        vs_base = key ~ /^check-/ ? median_ratio(key, "base", base) : 0
        printf "%-15s %8.2f %13s %8.2f %8.2f %9.1f %8s %8s\n", key, median(w, key), sprintf("%.2f-%.2f", lo[key], hi[key]),
          median(u, key), median(s, key), rss[key] / 1024, (goal > 0 ? sprintf("%.3f", goal) : "-"),
          (vs_base > 0 ? sprintf("%.3f", vs_base) : "-")
      }
    }' "$RESULTS"
  echo
  echo "$TARGET primes ($(stat -c %s "$SCRATCH/tmp.bin") bytes), $THREADS threads, $ROUNDS rounds"
  echo "raw timings (contestant round wall user sys rss_KiB status): $RESULTS"
}

main() {
  build
  make_file
  RESULTS="$BIN/check-reads.txt"
  : >"$RESULTS"
  local round who
  for (( round = 1; round <= ROUNDS; round++ )); do
    for who in $(round_order "$round" $CONTESTANTS); do
      run_one "$who" "$round"
    done
  done
  rm -f "$SCRATCH/time.txt"
  print_table
  (( KEEP )) || rm -f "$SCRATCH/tmp.bin" "$SCRATCH/statistika_medzier.txt"
}

main
