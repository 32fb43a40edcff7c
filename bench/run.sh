#!/usr/bin/env bash
# Benchmarks prvosito against the I/O floor of writing its result once and
# against a primesieve-based peer doing the same job.
#
#   bench/run.sh [--targets "1000000 100000000"] [--shares "100 1worker"]
#                [--rounds 3] [--dir SCRATCH]
#
# Run it from anywhere; paths are resolved from the repository root.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TARGETS="100000000"
SHARES="100"
ROUNDS=3
SCRATCH="$ROOT/build/bench-scratch"
BIN="$ROOT/build/bench"
PRVOSITO="$ROOT/build/prvosito"
HAVE_PRVOSITO=1

die() { echo "run.sh: $*" >&2; exit 1; }
warn() { echo "run.sh: WARNING: $*" >&2; }

parse_args() {
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --targets) TARGETS=$2; shift 2 ;;
      --shares) SHARES=$2; shift 2 ;;
      --rounds) ROUNDS=$2; shift 2 ;;
      --dir) SCRATCH=$2; shift 2 ;;
      -h|--help) sed -n '2,7p' "${BASH_SOURCE[0]}"; exit 0 ;;
      *) die "unknown argument: $1 (try --help)" ;;
    esac
  done
  [[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || die "--rounds must be a positive integer"
  local t s
  for t in $TARGETS; do
    [[ $t =~ ^[1-9][0-9]*$ ]] || die "bad target: $t"
  done
  for s in $SHARES; do
    [[ $s == 1worker || ( $s =~ ^[1-9][0-9]*$ && $s -le 100 ) ]] || die "bad share: $s"
  done
  mkdir -p "$SCRATCH"
  SCRATCH=$(cd "$SCRATCH" && pwd)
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
        cmake --build build -j --target prvosito prvosito-kontrola) >"$log" 2>&1 || [[ ! -x $PRVOSITO ]]; then
    warn "build/prvosito could not be built (see $log); its rows will be missing"
    HAVE_PRVOSITO=0
  fi
  g++ -O2 -std=c++20 "$ROOT/bench/peer_primesieve.cpp" -o "$BIN/peer_primesieve" -lprimesieve -pthread
  g++ -O2 -std=c++20 "$ROOT/bench/io_floor.cpp" -o "$BIN/io_floor" -pthread
}

# Bytes a run of the largest target may hold at once: a tmp.bin and the
# copy of prvosito's tmp.bin kept for the comparison with the peer.
needed_bytes() {
  awk -v n="$1" 'BEGIN { printf "%.0f\n", 16 * n + 1000000 }'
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
  [[ $share == 1worker ]] && pct=100
  local -a env_cmd=(env)
  [[ $share == 1worker ]] && env_cmd+=(OMP_NUM_THREADS=1)
  (
    cd "$run"
    case "$who" in
      once-*) /usr/bin/time -f '%e %U %S %M' -o "$timing" "$BIN/io_floor" once "$target" "$(once_threads "$who")" ;;
      peer) /usr/bin/time -f '%e %U %S %M' -o "$timing" "$BIN/peer_primesieve" direct "$target" "$threads" ;;
      prvosito) printf '%s\n%s\n\n' "$target" "$pct" |
        "${env_cmd[@]}" /usr/bin/time -f '%e %U %S %M' -o "$timing" "$PRVOSITO" >"$SCRATCH/prvosito.log" ;;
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
  [[ $who == prvosito && $status == ok && $share != 1worker ]] && time_checker "$target" "$share" "$round"
  keep_for_check "$target" "$who" "$round" "$share"
  rm -rf "$run"
  sync  # let the next contestant start without this one's writeback
}

# The checker on the tmp.bin that prvosito has just written, on every
# processor, as the row "kontrola". Its goal is measured against prvosito's
# own wall time in the same round, so it runs only where prvosito used the
# whole machine; a verdict other than "valid" counts as a failed run.
time_checker() {
  local target=$1 share=$2 round=$3 status=ok numbers="0 0 0 0"
  local timing="$SCRATCH/time-check.txt"
  sync
  (cd "$SCRATCH/run" && /usr/bin/time -f '%e %U %S %M' -o "$timing" "$ROOT/build/prvosito-kontrola" tmp.bin \
     >"$SCRATCH/kontrola.log") || status=FAILED
  [[ $status == ok ]] || warn "kontrola target=$target round=$round: $status (its output: $SCRATCH/kontrola.log)"
  [[ -s $timing ]] && numbers=$(tail -n 1 "$timing")
  echo "$target $share kontrola $round $numbers $status" >>"$RESULTS"
  rm -f "$timing"
}

# Once per target and share (round 1) prvosito's tmp.bin and statistics
# file are kept and compared byte for byte with the peer's, which sieves
# the same slices.
keep_for_check() {
  local target=$1 who=$2 round=$3 share=$4 name
  [[ $round -eq 1 ]] || return 0
  if [[ $who == prvosito ]]; then
    for name in tmp.bin statistika_medzier.txt; do
      rm -f "$SCRATCH/prvosito-$name"
      [[ -f $SCRATCH/run/$name ]] && mv "$SCRATCH/run/$name" "$SCRATCH/prvosito-$name"
    done
    return 0
  fi
  [[ $who == peer && $HAVE_PRVOSITO -eq 1 ]] || return 0
  for name in tmp.bin statistika_medzier.txt; do
    local kept="$SCRATCH/prvosito-$name" fresh="$SCRATCH/run/$name"
    if [[ ! -f $kept || ! -f $fresh ]]; then
      warn "target $target, share $share: no $name pair to compare (a run failed)"
    elif cmp -s "$kept" "$fresh"; then
      echo "   target $target, share $share: prvosito's $name is byte-identical to the peer's"
    else
      echo "!!!!!! MISMATCH: target $target, share $share: prvosito's $name differs from the peer's !!!!!!"
      MISMATCHES=$((MISMATCHES + 1))
    fi
    rm -f "$kept"
  done
}

# The threads of a floor contestant: once-1, once-4 and once-all (every CPU).
once_threads() {
  local n=${1#once-}
  [[ $n == all ]] && n=$(nproc)
  echo "$n"
}

# Alternating the contestants inside each round spreads any drift of the
# machine (thermal, page cache, neighbours) over all of them alike. A floor
# with more threads than the share's workers is left out: with one worker
# the floor is the result written by one thread.
CONTESTANTS="once-1 once-4 once-all prvosito peer"
run_all() {
  local target share round who
  for target in $TARGETS; do
    for share in $SHARES; do
      echo "== target $target, share $share, threads: $(threads_for "$share")"
      for (( round = 1; round <= ROUNDS; round++ )); do
        for who in $CONTESTANTS; do
          [[ $who == prvosito && $HAVE_PRVOSITO -eq 0 ]] && continue
          [[ $who == once-* && $(once_threads "$who") -gt $(threads_for "$share") && $who != once-1 ]] && continue
          run_one "$target" "$share" "$who" "$round"
        done
      done
    done
  done
}

# Median wall/user/sys, max RSS, and wall relative to the floor: the best
# median wall of the "once" rows (the result written once) for the same
# target and share, and relative to the peer's median wall. Failed runs
# are left out.
print_table() {
  echo
  printf '%-11s %-8s %-11s %8s %8s %8s %9s %8s %8s\n' \
    target share contestant wall_s user_s sys_s rss_MiB vs_floor vs_peer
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
    }
    END {
      nt = split(targets, T, " "); ns = split(shares, S, " "); nc = split(contestants " kontrola", C, " ")
      for (i = 1; i <= nt; i++) for (j = 1; j <= ns; j++) for (k = 1; k <= nc; k++) {
        key = T[i] " " S[j] " " C[k]; pkey = T[i] " " S[j] " peer"
        if (!(key in n)) continue
        fw = 0
        for (f = 1; f <= nc; f++) {
          fkey = T[i] " " S[j] " " C[f]
          if (C[f] ~ /^once-/ && (fkey in n) && (fw == 0 || median(w, fkey) < fw)) fw = median(w, fkey)
        }
        pw = (pkey in n) ? median(w, pkey) : 0
        ratio = fw > 0 ? sprintf("%.2f", median(w, key) / fw) : "-"
        peer_ratio = pw > 0 ? sprintf("%.2f", median(w, key) / pw) : "-"
        printf "%-11s %-8s %-11s %8.2f %8.2f %8.2f %9.1f %8s %8s\n", T[i], S[j], C[k],
          median(w, key), median(u, key), median(s, key), r[key] / 1024, ratio, peer_ratio
      }
    }' "$RESULTS"
  echo
  echo "raw timings (target share contestant round wall user sys rss_KiB status): $RESULTS"
}

main() {
  parse_args "$@"
  install_tools
  build_all
  check_space
  RESULTS="$BIN/results.txt"
  MISMATCHES=0
  : >"$RESULTS"
  run_all
  rm -rf "$SCRATCH/run" "$SCRATCH/time.txt" "$SCRATCH/prvosito-tmp.bin" "$SCRATCH/prvosito-statistika_medzier.txt"
  print_table
  if (( MISMATCHES > 0 )); then
    echo "!!!!!! $MISMATCHES MISMATCH(ES) between prvosito and the peer, see above !!!!!!"
    exit 1
  fi
}

main "$@"
