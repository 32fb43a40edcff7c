# What the benchmarks share: the order of the contestants in each round.
# Sourced by bench/run.sh and bench/check_reads.sh.

# The contestants of round `$1`: the first round in the order given, each
# later one in an order shuffled by its number (the same on every run of
# the bench), so that no contestant always runs right after the same one.
# A disk shared with other jobs, or one whose host caches its writes,
# leaves one run's writes to slow the next, however long that one was.
round_order() {
  local round=$1; shift
  if (( round == 1 )); then echo "$@"; return; fi
  printf '%s\n' "$@" | awk -v seed="$round" '
    BEGIN { srand(seed) }
    { all[NR] = $0 }
    END {
      for (i = NR; i > 1; i--) { j = int(rand() * i) + 1; t = all[i]; all[i] = all[j]; all[j] = t }
      for (i = 1; i <= NR; i++) printf "%s ", all[i]
    }'
}
