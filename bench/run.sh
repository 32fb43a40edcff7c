#!/usr/bin/env bash
# Benchmarks prvosito against the I/O floor of writing its result once and
# against a primesieve-based peer doing the same job, as plain runs and as
# durable ones (prvosito --fsync).
#
#   bench/run.sh [--targets "1000000 100000000"] [--shares "100 1worker"]
#                [--modes "plain fsync"] [--past-memory] [--rounds 3]
#                [--baseline PRVOSITO] [--dir SCRATCH] [--cold]
#                [--contestants "uncached-all prvosito"]
#
# --contestants runs only those of the modes' contestants (their names
# below), for a shorter series.
# --cold drops the page cache (sync; echo 3 > /proc/sys/vm/drop_caches,
# as root) before every contestant, so that each meets a cache that must
# grow, as a machine's first run of the day does.
#
# Run it from anywhere; paths are resolved from the repository root.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TARGETS="100000000"
SHARES="100"
MODES="plain"
PAST_MEMORY=0
ROUNDS=3
SCRATCH="$ROOT/build/bench-scratch"
BIN="$ROOT/build/bench"
PRVOSITO="$ROOT/build/prvosito"
HAVE_PRVOSITO=1
BASELINE=""
COLD=0
ONLY=""

die() { echo "run.sh: $*" >&2; exit 1; }
warn() { echo "run.sh: WARNING: $*" >&2; }

parse_args() {
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --targets) TARGETS=$2; shift 2 ;;
      --shares) SHARES=$2; shift 2 ;;
      --rounds) ROUNDS=$2; shift 2 ;;
      --modes) MODES=$2; shift 2 ;;
      --past-memory) PAST_MEMORY=1; shift ;;
      --dir) SCRATCH=$2; shift 2 ;;
      --baseline) BASELINE=$(realpath "$2"); shift 2 ;;
      --cold) COLD=1; shift ;;
      --contestants) ONLY=$2; shift 2 ;;
      -h|--help) sed -n '2,17p' "${BASH_SOURCE[0]}"; exit 0 ;;
      *) die "unknown argument: $1 (try --help)" ;;
    esac
  done
  [[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || die "--rounds must be a positive integer"
  [[ -z $BASELINE || -x $BASELINE ]] || die "--baseline must be a prvosito binary"
  (( COLD == 0 )) || [[ -w /proc/sys/vm/drop_caches ]] || die "--cold drops the page cache, which needs root"
  local t s
  for t in $TARGETS; do
    [[ $t =~ ^[1-9][0-9]*$ ]] || die "bad target: $t"
  done
  for s in $SHARES; do
    [[ $s == 1worker || ( $s =~ ^[1-9][0-9]*$ && $s -le 100 ) ]] || die "bad share: $s"
  done
  local m
  for m in $MODES; do
    [[ $m == plain || $m == fsync ]] || die "bad mode: $m (plain or fsync)"
  done
  (( PAST_MEMORY )) && TARGETS="$TARGETS $(past_memory_target)"
  mkdir -p "$SCRATCH"
  SCRATCH=$(cd "$SCRATCH" && pwd)
}

# The smallest multiple of 10^8 primes whose result (8 bytes each) is
# larger than the machine's memory, so that the page cache cannot hold it.
past_memory_target() {
  awk '/^MemTotal:/ { printf "%.0f\n", (int($2 * 1024 / 8 / 1e8) + 1) * 1e8 }' /proc/meminfo
}

# Whether a result of `$1` primes is larger than the machine's memory.
past_memory() {
  awk -v n="$1" '/^MemTotal:/ { exit !(n * 8 > $2 * 1024) }' /proc/meminfo
}

# /usr/bin/time (Debian package `time`, not the shell keyword) is what
# reports max RSS; primesieve is needed only by the peer.
install_tools() {
  local missing=()
  [[ -x /usr/bin/time ]] || missing+=(time)
  [[ -f /usr/include/primesieve.hpp ]] || missing+=(libprimesieve-dev)
  [[ ${#missing[@]} -eq 0 ]] && return
  [[ $(id -u) -eq 0 ]] || die "please install: apt-get install ${missing[*]}"
  apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Only the program is built, not the unit tests: the bench should not
# depend on the test suite compiling.
build_all() {
  echo "== building"
  mkdir -p "$BIN"
  local log="$BIN/build.log"
  if ! (cd "$ROOT" && cmake -S . -B build -DCMAKE_BUILD_TYPE=Release &&
        cmake --build build -j --target prvosito prvosito-kontrola &&
        { ! grep -q '^BUILD_TESTING:BOOL=ON' build/CMakeCache.txt || cmake --build build -j --target prvosito_fault_shim; }) \
        >"$log" 2>&1 || [[ ! -x $PRVOSITO ]]; then
    warn "build/prvosito could not be built (see $log); its rows will be missing"
    HAVE_PRVOSITO=0
  fi
  # Both contestants take prvosito's measured write sizes from its tunables.
  g++ -O2 -std=c++20 -I "$ROOT/src" "$ROOT/bench/peer_primesieve.cpp" -o "$BIN/peer_primesieve" -lprimesieve -pthread
  g++ -O2 -std=c++20 -I "$ROOT/src" "$ROOT/bench/io_floor.cpp" -o "$BIN/io_floor" -pthread
}

# Bytes a run of the largest target holds at once: one tmp.bin (the
# results are compared by checksum, never kept).
needed_bytes() {
  awk -v n="$1" 'BEGIN { printf "%.0f\n", 8 * n + 1000000 }'
}

check_space() {
  local max=0 t need free
  for t in $TARGETS; do (( t > max )) && max=$t; done
  need=$(needed_bytes "$max")
  free=$(( $(df -Pk "$SCRATCH" | awk 'NR == 2 { print $4 }') * 1024 ))
  if (( free < need )); then
    warn "$SCRATCH has $((free >> 20)) MiB free, target $max needs about $((need >> 20)) MiB"
  fi
}

# Workers for a share, the way prvosito derives them: ceil(pct * max / 100).
# GNU nproc honours OMP_NUM_THREADS just as omp_get_max_threads does.
threads_for() {
  if [[ $1 == 1worker ]]; then echo 1; return; fi
  local cpus; cpus=$(nproc)
  echo $(( ($1 * cpus + 99) / 100 ))
}

# Runs one contestant in an empty folder and appends one line to RESULTS:
#   target share contestant round wall user sys rss_kib status
run_one() {
  local target=$1 share=$2 who=$3 round=$4 threads pct=$2 status=ok
  threads=$(threads_for "$share")
  local run="$SCRATCH/run" timing="$SCRATCH/time.txt"
  rm -rf "$run" "$timing" && mkdir -p "$run"
  sync  # one run's dirty pages would slow the next one's writes
  (( COLD )) && echo 3 >/proc/sys/vm/drop_caches
  [[ $share == 1worker ]] && pct=100
  local -a env_cmd=(env)
  [[ $share == 1worker ]] && env_cmd+=(OMP_NUM_THREADS=1)
  local -a timed=(/usr/bin/time -f '%e %U %S %M' -o "$timing")
  (
    cd "$run"
    case "$who" in
      once-*) IO_FLOOR_PIECE_KIB=$(floor_piece_kib "$who") "${timed[@]}" "$BIN/io_floor" once "$target" "$(once_threads "$who")" ;;
      uncached-*) "${timed[@]}" "$BIN/io_floor" uncached "$target" "$(once_threads "$who")" ;;
      dropbehind-*) "${timed[@]}" "$BIN/io_floor" dropbehind "$target" "$(once_threads "$who")" ;;
      durable-*-uncached) "${timed[@]}" "$BIN/io_floor" durable-uncached "$target" "$(once_threads "$who")" ;;
      durable-*-direct) "${timed[@]}" "$BIN/io_floor" durable-direct "$target" "$(once_threads "$who")" ;;
      durable-*) "${timed[@]}" "$BIN/io_floor" durable "$target" "$(once_threads "$who")" ;;
      direct-*) IO_FLOOR_PIECE_KIB=$(floor_piece_kib "$who") "${timed[@]}" "$BIN/io_floor" direct "$target" "$(once_threads "$who")" ;;
      peer) "${timed[@]}" "$BIN/peer_primesieve" direct "$target" "$threads" ;;
      peer-durable) "${timed[@]}" "$BIN/peer_primesieve" durable "$target" "$threads" ;;
      prvosito|prvosito-fsync|prvosito-uncached|prvosito-uncached-fsync|prvosito-refused|prvosito-refused-fsync|baseline|baseline-fsync)
        local -a args=()
        local program=$PRVOSITO
        [[ $who == *-fsync ]] && args=(--fsync)
        [[ $who == baseline* ]] && program=$BASELINE
        # A kernel before 6.14, which refuses uncached writes: the tests'
        # fault library refuses them and changes nothing else.
        [[ $who == prvosito-refused* || $who == prvosito-uncached* ]] && env_cmd+=(PRVOSITO_WRITES=uncached)
        [[ $who == prvosito-refused* ]] && env_cmd+=(LD_PRELOAD="$ROOT/build/tests/libprvosito_fault_shim.so" PRVOSITO_FAULT_NO_UNCACHED=1)
        printf '%s\n%s\n\n' "$target" "$pct" |
          "${env_cmd[@]}" "${timed[@]}" "$program" "${args[@]}" >"$SCRATCH/prvosito.log" &
        watch_run $! "$target $share $who $round"
        wait $! ;;
    esac
  ) || status=FAILED
  if [[ $status == ok && $(stat -c %s "$run/tmp.bin" 2>/dev/null || echo 0) -ne $(( 8 * target )) ]]; then
    status=BADSIZE
  fi
  if [[ $status != ok ]]; then
    local hint=""
    [[ $who == prvosito ]] && hint=" (its output: $SCRATCH/prvosito.log)"
    warn "$who target=$target share=$share round=$round: $status$hint"
  fi
  # On failure time(1) writes a note first; the numbers are its last line.
  local numbers="0 0 0 0"
  [[ -s $timing ]] && numbers=$(tail -n 1 "$timing")
  echo "$target $share $who $round $numbers $status" >>"$RESULTS"
  [[ ( $who == prvosito || $who == prvosito-fsync ) && $status == ok && $share != 1worker ]] &&
    time_checker "$target" "$share" "$round" "$who"
  [[ $status == ok ]] && compare_results "$target" "$who" "$round" "$share"
  rm -rf "$run"
  sync  # let the next contestant start without this one's writeback
}

# Samples a running prvosito every half second until it ends: seconds
# since the start, worker 0's last percentage, its resident memory and the
# system's dirty and written-back pages, into WATCH (one line each), and
# then says how long the progress line stood still at most and how far the
# memory moved. Past the size of memory both must stay sane: a line that
# stops for seconds, or memory that grows with the target, is a fault.
watch_run() {
  local timer=$1 label=$2 pid="" start now percent rss dirty back
  start=$(date +%s.%N)
  while kill -0 "$timer" 2>/dev/null; do
    [[ -z $pid ]] && pid=$(pgrep -P "$timer" -x prvosito || true)
    now=$(date +%s.%N)
    percent=$(tail -c 300 "$SCRATCH/prvosito.log" 2>/dev/null | tr '\r' '\n' | grep -o 'Progres: [0-9.]*' | tail -n 1 || true)
    rss=$( [[ -n $pid ]] && awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    read -r dirty back < <(awk '/^Dirty:/ { d = $2 } /^Writeback:/ { w = $2 } END { print d, w }' /proc/meminfo)
    echo "$label $(awk -v a="$start" -v b="$now" 'BEGIN { printf "%.1f", b - a }') ${percent#Progres: } ${rss:-0} $dirty $back" >>"$WATCH"
    sleep 0.5
  done
  # The stretch from the line's last change to the end counts too: a
  # worker 0 that finishes long before the others leaves the line still
  # while the run goes on, and the final "100.0 %" may come too late for
  # the last sample.
  awk -v label="$label" 'index($0, label " ") == 1 { end = $5 }
    index($0, label " ") == 1 && NF == 9 {
      t = $5; p = $6; r = $7
      if (p != "" && p != last) { if (seen && t - since > stall) stall = t - since; since = t; last = p; seen = 1 }
      if (r > 0 && (rmin == 0 || r < rmin)) rmin = r
      if (r > rmax) rmax = r
      if ($8 + $9 > dmax) dmax = $8 + $9
    }
    END {
      if (seen && end - since > stall) stall = end - since
      line = seen ? sprintf("progress line still for %.1f s at most, last seen at %s %% %.1f s into a %.1f s run", stall, last, since, end) \
                  : "no progress figure sampled"
      printf "   %s: %s; resident %.1f-%.1f MiB; dirty+writeback up to %.0f MiB\n", label, line, rmin / 1024, rmax / 1024, dmax / 1024
    }' "$WATCH"
}

# The checker on the tmp.bin that prvosito has just written, on every
# processor, as the row "kontrola". Its goal is measured against prvosito's
# own wall time in the same round, so it runs only where prvosito used the
# whole machine; a verdict other than "valid" counts as a failed run.
time_checker() {
  local target=$1 share=$2 round=$3 who=$4 status=ok numbers="0 0 0 0" row=kontrola
  [[ $who == prvosito-fsync ]] && row=kontrola-fsync
  local timing="$SCRATCH/time-check.txt"
  sync
  (cd "$SCRATCH/run" && /usr/bin/time -f '%e %U %S %M' -o "$timing" "$ROOT/build/prvosito-kontrola" tmp.bin \
     >"$SCRATCH/kontrola.log") || status=FAILED
  [[ $status == ok ]] || warn "kontrola target=$target round=$round: $status (its output: $SCRATCH/kontrola.log)"
  [[ -s $timing ]] && numbers=$(tail -n 1 "$timing")
  echo "$target $share $row $round $numbers $status" >>"$RESULTS"
  rm -f "$timing"
}

# Once per target and share (round 1) the checksums of both files of every
# contestant that does the whole job (prvosito and the peer, plain and
# durable, which sieve the same slices) must be those of the first of
# them: the same bytes, told without keeping a second copy of a result
# that may be larger than the disk has room for twice.
compare_results() {
  local target=$1 who=$2 round=$3 share=$4 name
  [[ $round -eq 1 && ( $who == prvosito* || $who == peer* || $who == baseline* ) ]] || return 0
  for name in tmp.bin statistika_medzier.txt; do
    local sums="$SCRATCH/sums-$target-$share-$name" sum first
    sum=$(cksum <"$SCRATCH/run/$name")
    if [[ ! -s $sums ]]; then
      echo "$who $sum" >"$sums"
      continue
    fi
    read -r first _ <"$sums"
    if [[ $(cut -d' ' -f2- "$sums") == "$sum" ]]; then
      echo "   target $target, share $share: $who's $name is byte-identical to $first's (cksum)"
    else
      echo "!!!!!! MISMATCH: target $target, share $share: $who's $name differs from $first's !!!!!!"
      MISMATCHES=$((MISMATCHES + 1))
    fi
  done
}

# The threads of a floor contestant: once-1, once-4 and once-all (every
# CPU), and the same for durable-* and direct-*; a third part names the
# piece size (once-8-256k: 8 threads writing 256 KiB pieces; 1 MiB when
# not named).
once_threads() {
  local n=${1#*-}
  n=${n%%-*}
  [[ $n == all ]] && n=$(nproc)
  echo "$n"
}
floor_piece_kib() {
  local rest=${1#*-}
  [[ $rest == *-*k ]] || { echo 1024; return; }
  rest=${rest#*-}
  echo "${rest%k}"
}

# Each mode's floors, prvosito and peer. Alternating the contestants inside
# each round, in an order shuffled from round to round, spreads any drift
# of the machine (thermal, page cache, neighbours) over all of them alike.
# A floor with more threads than the share's workers is left out: with one
# worker the floor is the result written by one thread.
# A result larger than a share of memory prvosito writes past the page
# cache, and so do the direct-* floors, which run only at such targets.
PLAIN_CONTESTANTS="once-1 once-4 once-all uncached-1 uncached-4 uncached-all dropbehind-all direct-1 direct-4 direct-all once-8-256k once-all-256k direct-4-4096k direct-all-4096k prvosito prvosito-uncached prvosito-refused peer"
# Past the size of memory the floors also take the shapes a writer may
# choose there: 8 and every CPU's thread writing 256 KiB pieces through the
# page cache, and 4 MiB pieces past it.
PAST_MEMORY_FLOORS="once-8-256k once-all-256k direct-4-4096k direct-all-4096k"
FSYNC_CONTESTANTS="durable-1 durable-4 durable-all durable-all-uncached durable-all-direct prvosito-fsync prvosito-uncached-fsync prvosito-refused-fsync peer-durable"
contestants() {
  local m list=""
  for m in $MODES; do
    [[ $m == plain ]] && list="$list $PLAIN_CONTESTANTS"
    [[ $m == fsync ]] && list="$list $FSYNC_CONTESTANTS"
    [[ $m == plain && -n $BASELINE ]] && list="$list baseline"
    [[ $m == fsync && -n $BASELINE ]] && list="$list baseline-fsync"
  done
  if [[ -n $ONLY ]]; then
    local who kept=""
    for who in $list; do [[ " $ONLY " == *" $who "* ]] && kept="$kept $who"; done
    list=$kept
  fi
  echo $list
}

# The contestants of each round in turn (bench/round_order.bash).
source "$ROOT/bench/round_order.bash"

run_all() {
  local target share round who
  for target in $TARGETS; do
    for share in $SHARES; do
      echo "== target $target, share $share, threads: $(threads_for "$share")"
      rm -f "$SCRATCH"/sums-*
      for (( round = 1; round <= ROUNDS; round++ )); do
        for who in $(round_order "$round" $CONTESTANTS); do
          [[ $who == prvosito* && $HAVE_PRVOSITO -eq 0 ]] && continue
          [[ $who == once-* || $who == durable-* || $who == direct-* || $who == uncached-* || $who == dropbehind-* ]] &&
            [[ $(once_threads "$who") -gt $(threads_for "$share") && $who != *-1 ]] && continue
          [[ $who == prvosito-refused* && ! -f $ROOT/build/tests/libprvosito_fault_shim.so ]] && continue
          [[ " $PAST_MEMORY_FLOORS " == *" $who "* ]] && ! past_memory "$target" && continue
          run_one "$target" "$share" "$who" "$round"
        done
      done
    done
  done
}

# Median wall (and its range over the rounds), user and sys, max RSS, and
# wall relative to the floor of its
# mode: the best median wall of the "once" and "direct" rows (the result
# written once) for a plain contestant, of the "durable" rows for a durable one, for the
# same target and share; relative to the median wall of the peer of its
# mode; and, with --baseline, the median of its rounds' ratios to the
# baseline binary of its mode in the same round.
# Failed runs are left out.
print_table() {
  echo
  printf '%-11s %-8s %-15s %8s %13s %8s %8s %9s %8s %8s %8s\n' \
    target share contestant wall_s wall_range user_s sys_s rss_MiB vs_floor vs_peer vs_base
  awk -v targets="$TARGETS" -v shares="$SHARES" -v contestants="$CONTESTANTS" '
    function median(a, key,   cnt, i, j, v, t) {
      cnt = n[key]
      for (i = 1; i <= cnt; i++) v[i] = a[key, i]
      for (i = 2; i <= cnt; i++)
        for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return cnt % 2 ? v[(cnt + 1) / 2] : (v[cnt / 2] + v[cnt / 2 + 1]) / 2
    }
    $9 == "ok" {
      key = $1 " " $2 " " $3; c = ++n[key]
      w[key, c] = $5; u[key, c] = $6; s[key, c] = $7
      if ($8 > r[key]) r[key] = $8
      if (c == 1 || $5 < wmin[key]) wmin[key] = $5
      if (c == 1 || $5 > wmax[key]) wmax[key] = $5
      by_round[key, $4] = $5; rounds[$4] = 1
    }
    # The median over the rounds of the ratio of two contestants that
    # ran in the same round: the disk moves a run by a factor of two from
    # one moment to the next, and both runs of a round meet the same state.
    function median_ratio(key, base,   r, cnt, v, i, j, t) {
      cnt = 0
      for (r in rounds) if ((key, r) in by_round && (base, r) in by_round && by_round[base, r] > 0) v[++cnt] = by_round[key, r] / by_round[base, r]
      if (cnt == 0) return 0
      for (i = 2; i <= cnt; i++)
        for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return cnt % 2 ? v[(cnt + 1) / 2] : (v[cnt / 2] + v[cnt / 2 + 1]) / 2
    }
    END {
      nt = split(targets, T, " "); ns = split(shares, S, " "); nc = split(contestants " kontrola kontrola-fsync", C, " ")
      for (i = 1; i <= nt; i++) for (j = 1; j <= ns; j++) for (k = 1; k <= nc; k++) {
        durable = C[k] ~ /durable|fsync/
        key = T[i] " " S[j] " " C[k]; pkey = T[i] " " S[j] (durable ? " peer-durable" : " peer")
        bkey = T[i] " " S[j] (durable ? " baseline-fsync" : " baseline")
        if (!(key in n)) continue
        fw = 0
        for (f = 1; f <= nc; f++) {
          fkey = T[i] " " S[j] " " C[f]
          if (C[f] ~ (durable ? "^durable-" : "^(once|direct|uncached|dropbehind)-") && (fkey in n) && (fw == 0 || median(w, fkey) < fw)) fw = median(w, fkey)
        }
        pw = (pkey in n) ? median(w, pkey) : 0
        ratio = fw > 0 ? sprintf("%.2f", median(w, key) / fw) : "-"
        peer_ratio = pw > 0 ? sprintf("%.2f", median(w, key) / pw) : "-"
        br = (bkey in n) ? median_ratio(key, bkey) : 0
        base_ratio = br > 0 ? sprintf("%.3f", br) : "-"
        range = sprintf("%.2f-%.2f", wmin[key], wmax[key])
        printf "%-11s %-8s %-15s %8.2f %13s %8.2f %8.2f %9.1f %8s %8s %8s\n", T[i], S[j], C[k],
          median(w, key), range, median(u, key), median(s, key), r[key] / 1024, ratio, peer_ratio, base_ratio
      }
      # The best plain floor of each target and share, and prvosito against it.
      for (i = 1; i <= nt; i++) for (j = 1; j <= ns; j++) {
        best = ""; bw = 0
        for (f = 1; f <= nc; f++) {
          fkey = T[i] " " S[j] " " C[f]
          if (C[f] ~ "^(once|direct|uncached|dropbehind)-" && (fkey in n) && (bw == 0 || median(w, fkey) < bw)) { bw = median(w, fkey); best = C[f] }
        }
        pkey = T[i] " " S[j] " prvosito"
        if (best == "" || !(pkey in n)) continue
        bkey = T[i] " " S[j] " " best
        printf "best plain floor at %s, share %s: %s, median %.2f s (%.2f-%.2f); prvosito %.2f s (%.2f-%.2f): %.2f x\n", T[i], S[j],
          best, bw, wmin[bkey], wmax[bkey], median(w, pkey), wmin[pkey], wmax[pkey], median(w, pkey) / bw
      }
    }' "$RESULTS"
  echo
  echo "raw timings (target share contestant round wall user sys rss_KiB status): $RESULTS"
  echo "prvosito's runs watched (target share contestant round seconds percent rss_KiB dirty_KiB writeback_KiB): $WATCH"
}

main() {
  parse_args "$@"
  install_tools
  build_all
  check_space
  RESULTS="$BIN/results.txt"
  WATCH="$BIN/watch.txt"
  CONTESTANTS=$(contestants)
  MISMATCHES=0
  : >"$RESULTS"
  : >"$WATCH"
  run_all
  rm -rf "$SCRATCH/run" "$SCRATCH/time.txt" "$SCRATCH"/sums-*
  print_table
  if (( MISMATCHES > 0 )); then
    echo "!!!!!! $MISMATCHES MISMATCH(ES) between prvosito and the peer, see above !!!!!!"
    exit 1
  fi
}

main "$@"
