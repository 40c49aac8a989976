#!/usr/bin/env bash
# Counts the work of each step of the poll cycle after the reading, at the
# two sizes of the cycle benchmark's step ratios (2,000 and 4,000 topics, or
# TELDRIX_STEP_TOPICS and twice it), busy and quiet, under valgrind's
# callgrind: instructions, which do not depend on what else the machine
# runs, and the misses of a simulated 32 MiB last-level cache. It prints
# each step's instructions per cycle at the smaller size and their growth
# to the larger, and the same for the simulated misses.
#
# The times of BM_StepRatios tell what the steps cost on this machine; this
# tells how much of their growth is work and how much is the memory the
# larger cluster no longer finds in the cache. Only the process's own
# instructions count: the system's work for it (pages given back, and
# faulted in again) does not, and the simulated cache fetches nothing ahead
# of use as a processor does, so its misses say where memory is read cold,
# not what that costs.
#   bash scripts/step-work.sh        needs build/ (scripts/test.sh) and valgrind
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=$root/build/bench/kafka_cycle_bench
if [[ ! -x $bench ]]; then
  echo "no cycle benchmark built: run scripts/test.sh (or configure and build build/) first" >&2
  exit 1
fi
command -v valgrind >/dev/null || {
  echo "valgrind is not installed (apt-get install valgrind)" >&2
  exit 1
}

small=${TELDRIX_STEP_TOPICS:-2000}
if ! [[ $small =~ ^[0-9]+$ ]] || ((small < 100 || small > 5000)); then
  echo "TELDRIX_STEP_TOPICS=$small: the benchmark takes 100 to 5000 topics" >&2
  exit 1
fi
large=$((small * 2))
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The four runs at once: each counts only its own instructions.
runs=()
for mode in busy quiet; do
  for size in "$small" "$large"; do
    valgrind --tool=callgrind --cache-sim=yes --I1=32768,8,64 --D1=49152,12,64 --LL=33554432,16,64 \
      --callgrind-out-file="$out/$mode.$size" "$bench" --benchmark_filter="BM_Steps/$mode/${size}x" \
      >"$out/$mode.$size.log" 2>&1 &
    runs+=("$!:$mode.$size")
  done
done
for run in "${runs[@]}"; do
  if ! wait "${run%%:*}"; then
    echo "the callgrind run of ${run#*:} failed:" >&2
    tail -20 "$out/${run#*:}.log" >&2
    exit 1
  fi
done

# Inclusive instructions and last-level misses (reads and writes) of each
# step's function, over the benchmark's cycles and its warming one.
step_counts() {
  callgrind_annotate --inclusive=yes --show=Ir,DLmr,DLmw --threshold=100 "$1" |
    awk '
      function num(s) { gsub(",", "", s); return s + 0 }
      {
        # A count shows its share in parentheses, unless it is 0 or none (.).
        gsub(/\( *[0-9.]+%\)/, "")
        name = ""
        if (index($0, ":kafka::fold(kafka::state&, kafka::poll, base::Time)")) name = "fold"
        else if (index($0, ":kafka::world(kafka::state const&, module::World&)")) name = "world"
        else if (index($0, ":module::Tracker::Changes(module::World&&, base::Time)")) name = "tracker"
        else if (index($0, ":kafka::(anonymous namespace)::sendParts(bool, model::ChangeSet const&)")) name = "send"
        else if (index($0, ":base::ReleaseFreeMemory()")) name = "release"
        if (name == "" || index($0, "/bits/") || seen[name]++) next
        # Columns: Ir DLmr DLmw file:function
        printf "%s %.0f %.0f\n", name, num($1), num($2) + num($3)
      }'
}

# The benchmark's 20 cycles; the warming one adds a fold, a world and a
# tracker's change set (a snapshot) of its own.
printf '%-6s %-8s %16s %8s %18s %8s\n' mode step "instr/cycle" growth "LL misses/cycle" growth
for mode in busy quiet; do
  join <(step_counts "$out/$mode.$small" | sort) <(step_counts "$out/$mode.$large" | sort) |
    awk -v mode="$mode" '{
      c = ($1 == "send" || $1 == "release") ? 20 : 21
      printf "%-6s %-8s %15.1fM %7.3fx %17.1fk %7.2fx\n", mode, $1, $2 / c / 1e6, ($2 ? $4 / $2 : 0), $3 / c / 1e3, ($3 ? $5 / $3 : 0)
    }'
done
