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
