# Sourced by the benchmarks that run several contenders per round.

# The indexes 0..$2-1 in the order of round $1: turned by the round, and
# backwards in odd rounds, so that over the rounds every contender runs
# after each of the others.
turned_order() {
  local round=$1 n=$2 i
  for i in $(seq 0 $((n - 1))); do
    if ((round % 2)); then echo $(( (n - 1 - i + round) % n )); else echo $(( (i + round) % n )); fi
  done
}

# Every round calls `run_contender NAME ROUND` (the caller defines it) for
# each of the contenders after $1 (the rounds), in the round's turned order;
# load_before and load_after keep the load average around the rounds.
run_rounds() {
  local rounds=$1 round i
  shift
  local contenders=("$@")
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  for round in $(seq "$rounds"); do
    for i in $(turned_order "$round" "${#contenders[@]}"); do
      run_contender "${contenders[$i]}" "$round"
    done
  done
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
}
