#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ (clang 16 with ASan and UBSan, in
# build-fuzz/) and runs each for SECONDS seconds (default 60), one after the
# other:
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Each run starts from the committed seeds (fuzz/corpus/<target>/) and the
# corpus the earlier runs grew (build-fuzz/corpus/<target>/, not committed).
# Prints the executions per target; a crash, a broken property, a leak or a
# hang fails the run, and its input is kept as
# build-fuzz/artifacts/<target>/crash-... (replay it with
# build-fuzz/fuzz/<target> <file>).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
[[ $seconds =~ ^[0-9]+$ ]] || { echo "usage: $0 [SECONDS] [TARGET...]" >&2; exit 2; }
build=${TELDRIX_FUZZ_BUILD:-build-fuzz}
jobs=${TELDRIX_JOBS:-$(nproc)}
cxx=${TELDRIX_FUZZ_CXX:-clang++-16}

command -v "$cxx" >/dev/null || { echo "fuzz.sh: $cxx missing (bash scripts/deps.sh installs it)" >&2; exit 1; }

launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$root
  export CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# -O1 -g1 as in the sanitizer trees: quick to build, readable stacks.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  "${launcher[@]}" -DTELDRIX_FUZZ=ON -DTELDRIX_BENCHMARKS=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" >/dev/null
ninja -C "$build" -j "$jobs" fuzzers

targets=("$@")
if ((${#targets[@]} == 0)); then
  for bin in "$build"/fuzz/*_fuzz; do targets+=("$(basename "$bin")"); done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# Stacks with names and lines: the symbolizer of the same LLVM release.
if [[ -z ${ASAN_SYMBOLIZER_PATH:-} ]] && command -v llvm-symbolizer-16 >/dev/null; then
  ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer-16)
  export ASAN_SYMBOLIZER_PATH
fi

failed=()
summary=()
for target in "${targets[@]}"; do
  bin=$build/fuzz/$target
  [[ -x $bin ]] || { echo "fuzz.sh: no target $target" >&2; exit 2; }
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  seeds=fuzz/corpus/$target
  mkdir -p "$corpus" "$artifacts" "$seeds"
  log=$build/logs/$target.log
  mkdir -p "$(dirname "$log")"
  printf '\n=== %s (%ss)\n' "$target" "$seconds"
  status=0
  # A hang of 25 s or more counts as a failure; inputs stay small so that
  # each run explores rather than grows.
  "$bin" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  units=$(find "$corpus" -type f | wc -l)
  if ((status != 0)); then
    # Anything the run wrote out is what made it fail.
    # shellcheck disable=SC2012  # libFuzzer names its inputs after their digests
    crash=$(ls -t "$artifacts" 2>/dev/null | head -n1)
    tail -n 40 "$log"
    echo "FAILED: $target (status $status); input: ${crash:+$artifacts/$crash}; log: $log"
    failed+=("$target")
    summary+=("$(printf '%-22s %12s %9s %7s  FAILED %s' "$target" "${execs:-?}" "${rate:-?}" "$units" "${crash:+$artifacts/$crash}")")
  else
    echo "ok: ${execs:-?} executions, ${rate:-?}/s, corpus $units inputs"
    summary+=("$(printf '%-22s %12s %9s %7s  ok' "$target" "${execs:-?}" "${rate:-?}" "$units")")
  fi
done

printf '\n=== fuzzing, %ss per target\n' "$seconds"
printf '%-22s %12s %9s %7s  %s\n' target executions "exec/s" corpus result
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
