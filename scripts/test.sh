#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test:
#   1. the ordinary build, with the Kafka integration tests against a local
#      three-broker cluster that this script starts and stops;
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build of every test;
#   3. a ThreadSanitizer build of the concurrent parts;
#   4. the integration tests once more against the previous Kafka line (3.9);
#   5. every fuzz target for a short, fixed time (scripts/fuzz.sh).
# Right after the first step's tests, the Windows program
# (scripts/windows-test.sh): cross-built with MinGW-w64, its platform tests
# under Wine, and teldrix-kafka.exe driven under Wine by our host against the
# same cluster.
# Before building, scripts/lint.sh checks what a compiler does not (the shell
# scripts with shellcheck, the C++ formatting with clang-format).
# Set TELDRIX_QUICK=1 to run only the first step and the Windows stage.
#
# The three trees are built before the cluster starts, so that the cluster
# starts once and the three test runs share it. Compilations are cached with
# ccache outside the clone (~/.cache/ccache, paths relative to the clone, so
# that a clone of the same sources in another folder hits them), and the
# Kafka jars outside it too (~/.cache/teldrix/kafka). Each stage's time is
# printed at the end.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${TELDRIX_JOBS:-$(nproc)}
fuzz_seconds=${TELDRIX_FUZZ_SECONDS:-30}

# ------------------------------------------------------------ stage timing

stage_names=()
stage_times=()
stage_name=""
stage_start=0
run_start=$SECONDS

stage_end() {
  [[ -n $stage_name ]] || return 0
  stage_names+=("$stage_name")
  stage_times+=($((SECONDS - stage_start)))
  stage_name=""
}

step() {
  stage_end
  stage_name=$*
  stage_start=$SECONDS
  printf '\n=== %s\n' "$*"
}

print_times() {
  stage_end
  local i total=$((SECONDS - run_start))
  printf '\n=== stage times\n'
  for i in "${!stage_names[@]}"; do
    printf '  %-44s %4dm%02ds\n' "${stage_names[$i]}" $((stage_times[i] / 60)) $((stage_times[i] % 60))
  done
  printf '  %-44s %4dm%02ds\n' "total" $((total / 60)) $((total % 60))
}

cluster_started=0
launcher=()
finish() {
  local status=$?
  if ((cluster_started)); then bash scripts/kafka/cluster.sh stop >/dev/null 2>&1 || true; fi
  print_times
  if ((${#launcher[@]})); then
    printf '\n=== compilation cache\n'
    ccache --show-stats | grep -E '^ *(Hits|Misses|Cache size)' || true
  fi
  ((status == 0)) || printf '\nFAILED (status %d) in stage: %s\n' "$status" "${stage_names[-1]:-?}"
  exit "$status"
}
trap finish EXIT

# ------------------------------------------------------------------ stages

step "dependencies"
bash scripts/deps.sh

step "lint"
bash scripts/lint.sh

# Cached compilations, in ccache's own folder (~/.cache/ccache unless the
# user's ccache configuration says otherwise): the paths under the clone are
# hashed relative to it and the working directory is left out, so a fresh
# clone elsewhere hits. Four trees need more room than ccache's default 5 GB.
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$root
  export CCACHE_NOHASHDIR=1
  [[ $(ccache --get-config max_size) != 5.0G ]] || export CCACHE_MAXSIZE=20G
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  ccache --zero-stats >/dev/null
fi

configure() {  # configure DIR [cmake args...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
}

# The tests registered in a configured tree, optionally of one label; their
# names are their targets.
test_targets() {  # test_targets DIR [ctest args...]
  local dir=$1
  shift
  ctest --test-dir "$dir" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p'
}

step "build"
configure build
ninja -C build -j "$jobs"

quick=${TELDRIX_QUICK:-0}
# Sanitizer builds trade optimisation and full debug information for build
# time: -O1 keeps the reports' stacks readable and the tests quick. Only
# what their tests need is built: no benchmarks, no other programs.
sanitizer_flags=(-DTELDRIX_BENCHMARKS=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1")
if [[ $quick != 1 ]]; then
  step "build: address and undefined-behaviour sanitizers"
  configure build-asan -DTELDRIX_SANITIZE=address,undefined "${sanitizer_flags[@]}"
  # shellcheck disable=SC2046
  ninja -C build-asan -j "$jobs" $(test_targets build-asan)

  step "build: thread sanitizer (concurrent parts)"
  configure build-tsan -DTELDRIX_SANITIZE=thread "${sanitizer_flags[@]}"
  tsan_targets=$(test_targets build -L concurrent)
  if [[ -n $tsan_targets ]]; then
    # shellcheck disable=SC2086
    ninja -C build-tsan -j "$jobs" $tsan_targets
  fi
fi

# The integration tests need a real cluster. Run by hand without one they
# skip; here a missing cluster fails them (TELDRIX_KAFKA_REQUIRED), and a
# cluster that fails to start stops the run.
step "kafka cluster start"
export KAFKA_PORT_BASE=${KAFKA_PORT_BASE:-19000}
export KAFKA_STATE_DIR=${KAFKA_STATE_DIR:-$root/.cache/kafka-ci-state}
export TELDRIX_KAFKA_REQUIRED=1
bash scripts/kafka/cluster.sh fetch
cluster_started=1
bash scripts/kafka/cluster.sh start
kafka_env=$KAFKA_STATE_DIR/env.sh

step "tests"
TELDRIX_KAFKA_ENV=$kafka_env ctest --test-dir build --output-on-failure -j "$jobs"

# The program ships for Windows: built, tested under Wine and driven end to
# end against the same cluster.
step "windows: build, tests under wine, end to end"
TELDRIX_KAFKA_ENV=$kafka_env bash scripts/windows-test.sh

if [[ $quick == 1 ]]; then
  exit 0
fi

step "tests: address and undefined-behaviour sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  TELDRIX_KAFKA_ENV=$kafka_env ctest --test-dir build-asan --output-on-failure -j "$jobs"

step "tests: thread sanitizer (concurrent parts)"
if [[ -n $tsan_targets ]]; then
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 TELDRIX_KAFKA_ENV=$kafka_env \
    ctest --test-dir build-tsan --output-on-failure -L concurrent -j "$jobs"
fi

if ((cluster_started)); then
  step "kafka cluster stop"
  bash scripts/kafka/cluster.sh stop
  cluster_started=0

  # The previous Kafka line, briefly: reading a cluster of it, and the module
  # end to end against it.
  step "kafka 3.9 (brief)"
  export KAFKA_VERSION=3.9.1 KAFKA_PORT_BASE=20000 KAFKA_STATE_DIR=$root/.cache/kafka-ci-state-3.9
  bash scripts/kafka/cluster.sh fetch
  cluster_started=1
  bash scripts/kafka/cluster.sh start
  TELDRIX_KAFKA_ENV=$KAFKA_STATE_DIR/env.sh ctest --test-dir build --output-on-failure \
    -R '^(kafka_cluster_integration_test|teldrix_kafka_cluster_e2e_test)$'
  step "kafka 3.9 stop"
  bash scripts/kafka/cluster.sh stop
  cluster_started=0
  unset KAFKA_VERSION
fi

# Builds its own tree (clang) and fails on the first crash it finds.
step "fuzz targets (${fuzz_seconds}s each)"
bash scripts/fuzz.sh "$fuzz_seconds"
