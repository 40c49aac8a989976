#!/usr/bin/env bash
# Soaks the module under broker bounces against a cluster of its own, with
# traffic, and prints a table per bounce: how long each group showed no lag,
# the events the host was sent and the module's memory. About ten minutes.
#
#   bash scripts/soak.sh                       # 20 bounces of 30 s
#   TELDRIX_SOAK_BOUNCES=4 bash scripts/soak.sh
#
# Uses its own cluster on KAFKA_PORT_BASE (23000) so that it does not meet
# the test cluster; KAFKA_VERSION picks the Kafka version as for cluster.sh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j "$(nproc)" teldrix-kafka-soak >/dev/null

export KAFKA_PORT_BASE=${KAFKA_PORT_BASE:-23000}
export KAFKA_STATE_DIR=${KAFKA_STATE_DIR:-/tmp/teldrix-kafka-soak-$KAFKA_PORT_BASE}
bash scripts/kafka/cluster.sh fetch
bash scripts/kafka/cluster.sh start
trap 'bash scripts/kafka/cluster.sh stop >/dev/null 2>&1 || true' EXIT
TELDRIX_KAFKA_ENV=$KAFKA_STATE_DIR/env.sh build/bin/teldrix-kafka-soak --gtest_brief=1
