#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test:
#   1. the ordinary build, with the Kafka integration tests against a local
#      three-broker cluster that this script starts and stops;
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build of the whole tree;
#   3. a ThreadSanitizer build of the concurrent parts.
# Before these, the Windows-only translation units are compiled with MinGW-w64.
# Set TELDRIX_QUICK=1 to run only the first step.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${TELDRIX_JOBS:-$(nproc)}

step() { printf '\n=== %s\n' "$*"; }

step "dependencies"
bash scripts/deps.sh

configure() {  # configure DIR [cmake args...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# The program ships for Windows: its Windows-only code must at least compile.
step "windows translation units"
bash scripts/windows-check.sh

step "build"
configure build
ninja -C build -j "$jobs"

# The integration tests need a real cluster; they skip when it is missing,
# so a cluster that fails to start shows as a failure here, not as skips.
kafka_env=""
if [[ -x scripts/kafka/cluster.sh ]]; then
  step "kafka cluster"
  export KAFKA_PORT_BASE=${KAFKA_PORT_BASE:-19000}
  export KAFKA_STATE_DIR=${KAFKA_STATE_DIR:-$root/.cache/kafka-ci-state}
  scripts/kafka/cluster.sh fetch
  scripts/kafka/cluster.sh start
  trap 'scripts/kafka/cluster.sh stop >/dev/null 2>&1 || true' EXIT
  kafka_env=$KAFKA_STATE_DIR/env.sh
fi

step "tests"
TELDRIX_KAFKA_ENV=$kafka_env ctest --test-dir build --output-on-failure -j "$jobs"

if [[ ${TELDRIX_QUICK:-0} == 1 ]]; then
  exit 0
fi

step "address and undefined-behaviour sanitizers"
# Sanitizer builds trade optimisation and full debug information for build
# time: -O1 keeps the reports' stacks readable and the tests quick.
sanitizer_flags=(-DTELDRIX_BENCHMARKS=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1")
configure build-asan -DTELDRIX_SANITIZE=address,undefined "${sanitizer_flags[@]}"
ninja -C build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  TELDRIX_KAFKA_ENV=$kafka_env ctest --test-dir build-asan --output-on-failure -j "$jobs"

step "thread sanitizer (concurrent parts)"
configure build-tsan -DTELDRIX_SANITIZE=thread "${sanitizer_flags[@]}"
tsan_targets=$(ctest --test-dir build -N -L concurrent | sed -n 's/^ *Test *#[0-9]*: //p')
if [[ -n $tsan_targets ]]; then
  # shellcheck disable=SC2086
  ninja -C build-tsan -j "$jobs" $tsan_targets
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 TELDRIX_KAFKA_ENV=$kafka_env \
    ctest --test-dir build-tsan --output-on-failure -L concurrent -j "$jobs"
fi
