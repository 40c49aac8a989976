#!/usr/bin/env bash
# Runs every benchmark of an existing build and prints its figures: time per
# operation, items per second, allocations per operation, peak memory.
# The Kafka read benchmark needs a running cluster: TELDRIX_KAFKA_ENV=<state
# folder>/env.sh (see scripts/kafka/README.md); without it, it skips.
#   bash scripts/bench.sh [FILTER]     FILTER: a benchmark name pattern
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_dir=$root/build/bench
if [[ ! -d $bench_dir ]]; then
  echo "no benchmarks built: run scripts/test.sh (or configure and build build/) first" >&2
  exit 1
fi
filter=${1:-.}
for bench in "$bench_dir"/*; do
  [[ -x $bench ]] || continue
  printf '\n=== %s\n' "$(basename "$bench")"
  "$bench" --benchmark_filter="$filter" --benchmark_min_time=0.2
done
