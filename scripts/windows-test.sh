#!/usr/bin/env bash
# The Windows program, built and tested on Linux:
#   1. Debian's MinGW-w64 cross compiler and Wine, installed when missing;
#   2. the dependencies cross-built as static libraries, once per machine
#      (scripts/windows-deps.sh, kept in ~/.cache/teldrix);
#   3. build-windows/: teldrix-kafka.exe and the tests of the kit's Windows
#      layer, with cmake/mingw-w64.cmake;
#   4. its tests under Wine in a prefix of its own (build-windows/wine),
#      the import tables of the programs among them;
#   5. teldrix-kafka.exe driven under Wine by our host from the Linux tree
#      (build/), against a real Kafka cluster: the one TELDRIX_KAFKA_ENV
#      names, or one of its own (KAFKA_PORT_BASE, default 22000) that it
#      starts and stops.
# The Linux tree must be configured (build/, as scripts/test.sh does).
# --build-only stops after step 3 (scripts/demo.sh --windows uses it).
set -euo pipefail
build_only=0
[[ ${1:-} != --build-only ]] || build_only=1

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${TELDRIX_JOBS:-$(nproc)}

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
command -v wine64 >/dev/null || [[ -x /usr/lib/wine/wine64 ]] || missing+=(wine64)
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

echo "--- Windows dependencies"
deps=$(bash scripts/windows-deps.sh | tail -1)
[[ -d $deps ]] || { echo "windows-test: scripts/windows-deps.sh gave no prefix" >&2; exit 1; }

echo "--- build-windows"
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTELDRIX_WINDOWS_DEPS="$deps" "${launcher[@]}" >/dev/null
ninja -C build-windows -j "$jobs"
((!build_only)) || exit 0

echo "--- tests under Wine"
export WINEPREFIX=$root/build-windows/wine
export WINEDEBUG=${WINEDEBUG:--all}
scripts/wine-run.sh --prefix >/dev/null
ctest --test-dir build-windows --output-on-failure -j "$jobs"

echo "--- teldrix-kafka.exe under our host, against a Kafka cluster"
ninja -C build -j "$jobs" teldrix_kafka_windows_e2e_test
own_cluster=0
stop_cluster() {
  if ((own_cluster)); then bash scripts/kafka/cluster.sh stop >/dev/null 2>&1 || true; fi
}
trap stop_cluster EXIT
kafka_env=${TELDRIX_KAFKA_ENV:-}
if [[ -z $kafka_env ]]; then
  export KAFKA_PORT_BASE=${KAFKA_PORT_BASE:-22000}
  export KAFKA_STATE_DIR=${KAFKA_STATE_DIR:-$root/.cache/kafka-windows-state}
  bash scripts/kafka/cluster.sh fetch
  own_cluster=1
  bash scripts/kafka/cluster.sh start
  kafka_env=$KAFKA_STATE_DIR/env.sh
fi
TELDRIX_WINDOWS_BIN=$root/build-windows/bin TELDRIX_KAFKA_ENV=$kafka_env \
  build/tests/teldrix_kafka_windows_e2e_test
