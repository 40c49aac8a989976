#!/usr/bin/env bash
# The module at work: teldrix-kafka under our own host (teldrix-host serve),
# watching a local three-broker Kafka cluster with live traffic, shown as a
# live page at http://127.0.0.1:8470/ (TELDRIX_PAGE_PORT changes the port).
#
#   bash scripts/demo.sh          # plaintext listeners, examples/demo.yaml
#   bash scripts/demo.sh --tls    # TLS with SCRAM-SHA-512, examples/tls-scram.yaml
#   bash scripts/demo.sh --windows  # examples/demo.yaml with teldrix-kafka.exe,
#                                   # the Windows program, under Wine
#   bash scripts/demo.sh my.yaml  # any host configuration of your own
#
# Builds what is missing, starts the cluster (KAFKA_PORT_BASE 29400, state in
# /tmp/teldrix-kafka-demo: the example configurations name those), creates
# two topics, starts two producers at a fixed rate and a consumer group on
# each topic, and runs the host until Ctrl-C; then stops the traffic and the
# cluster. Open the page's address in a browser; try, in another terminal
# while it runs:
#
#   source /tmp/teldrix-kafka-demo/env.sh
#   scripts/kafka/cluster.sh stop-broker 3     # broker-lost, leaders move, ISRs shrink
#   scripts/kafka/cluster.sh start-broker 3    # broker-joined, isr-expand
#   scripts/kafka/cluster.sh topic-create audit 1
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

config=examples/demo.yaml
windows=0
case "${1:-}" in
  --tls) config=examples/tls-scram.yaml ;;
  --windows) windows=1 ;;
  -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  "") ;;
  *) config=$1 ;;
esac

export KAFKA_PORT_BASE=${KAFKA_PORT_BASE:-29400}
export KAFKA_STATE_DIR=${KAFKA_STATE_DIR:-/tmp/teldrix-kafka-demo}
cluster=(bash scripts/kafka/cluster.sh)

say() { printf '\n=== %s\n' "$*" >&2; }

if [[ ! -f build/build.ninja ]]; then
  say "installing the build's packages and configuring build/"
  bash scripts/deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
say "building teldrix-host and teldrix-kafka"
ninja -C build teldrix-host teldrix-kafka | tail -n 1
if ((windows)); then
  # The demo's configuration with the module's path set to the Windows
  # program, which the host starts through wine64.
  say "building teldrix-kafka.exe (the first time also its dependencies: see README)"
  bash scripts/windows-test.sh --build-only
  export WINEPREFIX=${WINEPREFIX:-$root/build-windows/wine}
  export WINEDEBUG=${WINEDEBUG:--all}
  scripts/wine-run.sh --prefix >/dev/null
  config=build-windows/demo-windows.yaml
  sed "s|^    kind: kafka\$|    kind: kafka\n    path: $root/build-windows/bin/teldrix-kafka.exe|" examples/demo.yaml >"$config"
fi

say "starting the Kafka cluster (state in $KAFKA_STATE_DIR)"
"${cluster[@]}" fetch
"${cluster[@]}" start

pids=()
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  trap - EXIT INT TERM
  if ((${#pids[@]})); then
    say "stopping the producers and consumers"
    kill -TERM "${pids[@]}" 2>/dev/null || true
    wait "${pids[@]}" 2>/dev/null || true
  fi
  say "stopping the Kafka cluster"
  "${cluster[@]}" stop || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "topics, producers and consumer groups"
existing=$("${cluster[@]}" topics 2>/dev/null || true)
grep -qx orders <<<"$existing" || "${cluster[@]}" topic-create orders 3
grep -qx payments <<<"$existing" || "${cluster[@]}" topic-create payments 2
logs=$KAFKA_STATE_DIR/demo-traffic
mkdir -p "$logs"
"${cluster[@]}" produce orders 20 >"$logs/produce-orders.log" 2>&1 &
pids+=($!)
"${cluster[@]}" produce payments 5 >"$logs/produce-payments.log" 2>&1 &
pids+=($!)
"${cluster[@]}" consume orders billing >/dev/null 2>"$logs/consume-orders.log" &
pids+=($!)
"${cluster[@]}" consume payments ledger >/dev/null 2>"$logs/consume-payments.log" &
pids+=($!)
echo "orders: 20 messages/s read by group billing; payments: 5 messages/s read by group ledger" >&2
echo "(the tools' output is in $logs)" >&2

page_port=${TELDRIX_PAGE_PORT:-8470}
say "teldrix-host serve $config  (Ctrl-C to stop)"
echo "the page: http://127.0.0.1:$page_port/" >&2
# In the background, so that an interrupt sent to this script alone (not
# only Ctrl-C, which reaches the whole process group) stops the host too.
build/bin/teldrix-host serve --listen "127.0.0.1:$page_port" "$config" &
host_pid=$!
trap 'kill -INT "$host_pid" 2>/dev/null || true' INT TERM
status=0
while :; do
  if wait "$host_pid"; then status=0; else status=$?; fi
  kill -0 "$host_pid" 2>/dev/null || break
done
exit "$status"
