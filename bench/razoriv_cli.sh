# Sourced by the benchmarks that run the command-line program of a build
# and, optionally, of a base build beside it.

# Sets cli (razoriv-cli of build $1) and base_cli (of build $2, empty
# without one), and stops the benchmark when either is not built.
find_razoriv_cli() {
  cli=$1/razoriv-cli
  base_cli=${2:+$2/razoriv-cli}
  local program
  for program in "$cli" ${base_cli:+"$base_cli"}; do
    [ -x "$program" ] || { echo "build $program first (ninja -C $(dirname "$program") razoriv-cli)" >&2; exit 2; }
  done
}
